// The bubble toolbar's link editing: off, typing an address, or showing the link under the selection.
import type { Editor } from "@tiptap/core";
import { useCallback, useEffect, useRef, useState } from "react";
import { linkAddressFromInput } from "./linkAddress";

export type LinkMode = "off" | "input" | "preview";

// Long enough for a click on the toolbar's own buttons to land before a blur closes the input.
const LINK_BLUR_CANCEL_MS = 150;

export function useLinkEditing(editor: Editor) {
  const [mode, setMode] = useState<LinkMode>("off");
  const [text, setText] = useState("");
  const [previewHref, setPreviewHref] = useState("");
  // Editing an existing link selects its address for typing over.
  const [selectText, setSelectText] = useState(false);
  const blurTimer = useRef<number | undefined>(undefined);
  const modeRef = useRef(mode);

  const changeMode = useCallback((next: LinkMode) => {
    modeRef.current = next;
    setMode(next);
  }, []);

  const clearBlurTimer = useCallback(() => {
    window.clearTimeout(blurTimer.current);
    blurTimer.current = undefined;
  }, []);

  const close = useCallback(() => {
    clearBlurTimer();
    changeMode("off");
    setText("");
  }, [clearBlurTimer, changeMode]);

  const cancel = useCallback(() => {
    close();
    editor.commands.focus();
  }, [close, editor]);

  // A new selection ends a preview; an address being typed stays.
  useEffect(() => {
    const onSelection = () => {
      if (modeRef.current !== "input") {
        changeMode("off");
        setText("");
      }
    };
    editor.on("selectionUpdate", onSelection);
    return () => {
      editor.off("selectionUpdate", onSelection);
    };
  }, [editor, changeMode]);

  useEffect(() => clearBlurTimer, [clearBlurTimer]);

  /** The toolbar's link button: the link under the selection, or an empty address to type. */
  const start = () => {
    if (editor.isActive("link")) {
      setPreviewHref(String(editor.getAttributes("link").href ?? ""));
      changeMode("preview");
    } else {
      setText("");
      setSelectText(false);
      changeMode("input");
    }
  };

  const apply = () => {
    const href = linkAddressFromInput(text);
    if (href) editor.chain().focus().setLink({ href }).run();
    else editor.commands.focus();
    close();
  };

  /** The previewed address, selected in the input for typing over. */
  const edit = () => {
    setSelectText(true);
    setText(previewHref);
    changeMode("input");
  };

  const remove = () => {
    editor.chain().focus().unsetLink().run();
    close();
  };

  /** Leaving the input cancels, unless the focus comes back first. */
  const onInputBlur = () => {
    clearBlurTimer();
    blurTimer.current = window.setTimeout(() => {
      if (modeRef.current === "input") cancel();
    }, LINK_BLUR_CANCEL_MS);
  };

  return {
    mode,
    text,
    setText,
    previewHref,
    selectText,
    start,
    apply,
    cancel,
    edit,
    remove,
    onInputFocus: clearBlurTimer,
    onInputBlur,
  };
}
