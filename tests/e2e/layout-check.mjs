// A look at the screen as it stands, for faults a person would see: the page scrolling sideways, two
// controls drawn over each other, text cut off without an ellipsis, and things hanging out of the window.
//
// checkLayout(app) waits until nothing animates, then answers a list of readable findings (empty when the
// screen is clean). Everything runs in one page script that only reads the page.

/** The page side: serialised into the page, so it refers to nothing outside itself. */
async function inspect() {
  const EPS = 1; // sub-pixel rounding and hairline borders
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  // Transitions and enter animations settle first (a screen is judged as it rests).
  for (let i = 0; i < 100; i += 1) {
    const running = document
      .getAnimations()
      .filter(
        (a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity,
      );
    if (running.length === 0) break;
    await new Promise((r) => setTimeout(r, 30));
  }
  await frame();
  await frame();

  const win = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  const findings = [];

  const styleOf = new Map();
  const style = (el) => {
    let s = styleOf.get(el);
    if (!s) styleOf.set(el, (s = getComputedStyle(el)));
    return s;
  };
  const box = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const intersect = (a, b) => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  const empty = (r) => r.right - r.left <= EPS || r.bottom - r.top <= EPS;
  const spillsSideways = (r, outer) => r.left < outer.left - EPS || r.right > outer.right + EPS;
  const spills = (r, outer) =>
    spillsSideways(r, outer) || r.top < outer.top - EPS || r.bottom > outer.bottom + EPS;
  // Cut by a clip: at any edge for a hard clip; for a scroller at the sides only (scrolling up and
  // down is how a long page is read; a line or a control half out sideways is cut off).
  const cutBy = (r, clip, scrollsDown) => (scrollsDown ? spillsSideways(r, clip) : spills(r, clip));
  // Partly in the window and partly out (wholly outside is an off-canvas panel, not drawn).
  const hangsOut = (r) => !empty(intersect(r, win)) && spills(r, win);
  const fmt = (r) =>
    `[${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.right - r.left)}x${Math.round(r.bottom - r.top)}]`;
  const describe = (el) => {
    const role = el.getAttribute("role");
    const name =
      el.getAttribute("aria-label") ||
      el.getAttribute("placeholder") ||
      el.getAttribute("title") ||
      (el.innerText || el.value || "").replace(/\s+/g, " ").trim();
    const short = name.length > 40 ? `${name.slice(0, 39)}…` : name;
    return `${el.tagName.toLowerCase()}${role ? `[role=${role}]` : ""}${short ? ` "${short}"` : ""}`;
  };

  // Drawn at all: not hidden, not see-through, not a screen-reader-only box.
  const seen = (el) => {
    const s = style(el);
    if (s.visibility !== "visible" || s.display === "none") return false;
    if (s.clip === "rect(0px, 0px, 0px, 0px)" || s.clipPath === "inset(50%)") return false;
    for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
      const ns = style(node);
      if (Number(ns.opacity) < 0.05 || ns.display === "none") return false;
    }
    return true;
  };

  // The ancestors that clip el, and whether they scroll up and down (content reachable by scrolling).
  // Positioned boxes escape the ancestors below their containing block; the root and body never count
  // (the window itself is the last clip, and checked on its own).
  // Text is clipped by its own element too (withSelf), a box only by those around it.
  const clippers = (el, withSelf = false) => {
    const out = [];
    let position = style(el).position;
    const stop = (node) => !node || node === document.body || node === document.documentElement;
    for (let node = withSelf ? el : el.parentElement; !stop(node); node = node.parentElement) {
      const s = style(node);
      const contains =
        s.transform !== "none" ||
        s.filter !== "none" ||
        /paint|layout|strict|content/.test(s.contain);
      const positioned = s.position !== "static" || contains;
      const skip =
        node !== el &&
        ((position === "absolute" && !positioned) || (position === "fixed" && !contains));
      if (!skip) {
        const ox = s.overflowX;
        const oy = s.overflowY;
        if (ox !== "visible" || oy !== "visible") {
          const r = node.getBoundingClientRect();
          const inner = {
            left: r.left + node.clientLeft,
            top: r.top + node.clientTop,
            right: r.left + node.clientLeft + node.clientWidth,
            bottom: r.top + node.clientTop + node.clientHeight,
          };
          const clip = {
            left: ox === "visible" ? -Infinity : inner.left,
            right: ox === "visible" ? Infinity : inner.right,
            top: oy === "visible" ? -Infinity : inner.top,
            bottom: oy === "visible" ? Infinity : inner.bottom,
          };
          out.push({ node, clip, scrollsDown: /auto|scroll/.test(oy) });
        }
        // From here on it is this box's containing block that matters.
        if (node !== el) position = s.position;
      }
    }
    return out;
  };

  // A floating layer: a portal under body, or an overlay (menu, dialog, toast...) inside one.
  const LAYERS =
    "[role=dialog],[role=alertdialog],[role=menu],[role=listbox],[role=tooltip],[data-radix-popper-content-wrapper],[data-sonner-toaster],[data-tippy-root]";
  const layerOf = (el) => {
    const overlay = el.closest(LAYERS);
    if (overlay) return overlay;
    let node = el;
    while (node.parentElement && node.parentElement !== document.body) node = node.parentElement;
    return node;
  };

  // 1. The page itself scrolls sideways.
  const pageWidth = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);
  if (pageWidth > window.innerWidth + EPS) {
    findings.push(
      `the page is ${pageWidth}px wide in a ${window.innerWidth}px window (it scrolls sideways)`,
    );
  }

  // 2. Controls: what is left of them to see, cut off, outside the window, over each other.
  const CONTROLS =
    "button,input:not([type=hidden]),textarea,select,a[href],[contenteditable=true],[role=button],[role=link],[role=menuitem],[role=menuitemcheckbox],[role=menuitemradio],[role=tab],[role=combobox],[role=checkbox],[role=switch],[role=radio],[role=option],[role=slider],[role=textbox],[role=searchbox]";
  const controls = [];
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (!seen(el)) continue;
    const full = box(el.getBoundingClientRect());
    if (empty(full)) continue;
    let visible = full;
    let cut = null;
    for (const { node, clip, scrollsDown } of clippers(el)) {
      const next = intersect(visible, clip);
      if (!empty(next) && cutBy(visible, clip, scrollsDown)) cut = node;
      visible = next;
    }
    if (empty(visible)) continue; // scrolled away or folded out of sight
    if (cut)
      findings.push(
        `${describe(el)} ${fmt(full)} is cut off by ${describe(cut)} ${fmt(cut.getBoundingClientRect())}`,
      );
    if (hangsOut(visible))
      findings.push(`${describe(el)} ${fmt(visible)} reaches outside the window`);
    const shown = intersect(visible, win);
    if (!empty(shown)) controls.push({ el, rect: shown, layer: layerOf(el) });
  }
  for (let i = 0; i < controls.length; i += 1) {
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i];
      const b = controls[j];
      if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
      // A control drawn only inside another one's label (an input in its own label) is one control.
      if (a.el.labels?.length && [...a.el.labels].some((l) => l.contains(b.el))) continue;
      const both = intersect(a.rect, b.rect);
      if (empty(both)) continue;
      // A small control laid wholly on a larger one is that one's corner action (a menu on a card).
      const area = (r) => (r.right - r.left) * (r.bottom - r.top);
      const small = area(a.rect) < area(b.rect) ? a.rect : b.rect;
      const large = small === a.rect ? b.rect : a.rect;
      if (area(both) >= area(small) - EPS && area(small) * 2 < area(large)) continue;
      findings.push(
        `${describe(a.el)} ${fmt(a.rect)} and ${describe(b.el)} ${fmt(b.rect)} overlap`,
      );
    }
  }

  // 3. Text: lines cut by a hard clip without the ellipsis or line clamp that would say so, and text
  // hanging out of the window.
  const shortens = (el) => {
    const s = style(el);
    return s.textOverflow === "ellipsis" || (s.webkitLineClamp && s.webkitLineClamp !== "none");
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: (t) => (t.data.trim() ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT),
  });
  const reported = new Set();
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const parent = text.parentElement;
    if (!parent || /^(SCRIPT|STYLE|NOSCRIPT|TEMPLATE|TITLE)$/.test(parent.tagName) || !seen(parent))
      continue;
    const range = document.createRange();
    range.selectNodeContents(text);
    const rects = [...range.getClientRects()].map(box).filter((r) => !empty(r));
    if (rects.length === 0) continue;
    const label = JSON.stringify(text.data.replace(/\s+/g, " ").trim().slice(0, 40));
    let visibleRects = rects;
    for (const { node, clip, scrollsDown } of clippers(parent, true)) {
      const inside = visibleRects.map((r) => intersect(r, clip)).filter((r) => !empty(r));
      if (inside.length === 0) {
        visibleRects = [];
        break; // folded or scrolled out of sight
      }
      if (visibleRects.some((r) => cutBy(r, clip, scrollsDown))) {
        let marked = false;
        for (let el = parent; el && !marked; el = el === node ? null : el.parentElement)
          marked = shortens(el);
        const key = `${label}@${describe(node)}`;
        if (!marked && !reported.has(key)) {
          reported.add(key);
          findings.push(
            `text ${label} in ${describe(parent)} is cut off by ${describe(node)} ${fmt(node.getBoundingClientRect())} without an ellipsis`,
          );
        }
      }
      visibleRects = inside;
    }
    if (visibleRects.some(hangsOut)) {
      findings.push(`text ${label} in ${describe(parent)} reaches outside the window`);
    }
  }

  // Media that hangs out of the window (icons, pictures).
  for (const el of document.querySelectorAll("img,svg,canvas,video")) {
    if (el.parentElement?.closest("svg") || !seen(el)) continue;
    let visible = box(el.getBoundingClientRect());
    if (empty(visible)) continue;
    for (const { clip } of clippers(el)) visible = intersect(visible, clip);
    if (hangsOut(visible))
      findings.push(`${describe(el)} ${fmt(visible)} reaches outside the window`);
  }

  return findings;
}

/** The findings on the current screen (an empty list when it is clean). */
export async function checkLayout(app) {
  return app.inPageFor(20_000, inspect);
}
