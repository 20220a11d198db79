/*
 * Builds the JavaScript that gives the page one frozen object, window.__MARGLETS_IPC__, through
 * which it sends commands and receives events. An invoke uploads its bytes first, fills the
 * returned tokens into the same request object, posts that as text and turns the parsed reply into
 * a value or a thrown error. While one request is still uploading, later ones wait behind it
 * through the shared placing promise, even when they carry no bytes. listen is an invoke whose
 * answered id keys the callback map, and deliver walks a copy of that map, so a callback may
 * unsubscribe during delivery.
 */
#include "shell/ipc_script.h"

namespace marglets::shell {
namespace {

// Messages travel as JSON text both ways: JSON.stringify semantics for arguments and one parse per
// answer. Bytes never go through JSON: a request's bytes (a binary payload, top-level binary arguments, a
// body) are first POSTed to the app's own scheme, which answers a token the request names; an answer's
// bytes are fetched from there by the tokens the answer names. Deeper binary values still become arrays
// of numbers. Requests are posted in the order they were made.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__MARGLETS_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.marglets;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const fetchRaw = window.fetch.bind(window);
  const BYTES = '/.bytes/';
  const toArray = (v) => Array.prototype.slice.call(v);
  // Binary values travel as their bytes, whatever the view's element type.
  const bytesOf = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  const isBinary = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const replacer = (_k, v) => (isBinary(v) ? toArray(bytesOf(v)) : v);
  const isPlainObject = (v) =>
    v !== null && typeof v === 'object' && (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null);
  const callbacks = new Map();
  const place = async (v) => {
    const res = await fetchRaw(BYTES, { method: 'POST', body: bytesOf(v) });
    if (!res.ok) throw new Error('the bytes of the request could not be handed over');
    return res.text();
  };
  const fetchBytes = async (token) => {
    const res = await fetchRaw(BYTES + token);
    if (!res.ok) throw new Error('the bytes of the answer could not be read');
    return new Uint8Array(await res.arrayBuffer());
  };
  const setAt = (root, pointer, value) => {
    if (pointer === '') return value;
    const keys = pointer.slice(1).split('/').map((k) => k.replace(/~1/g, '/').replace(/~0/g, '~'));
    let at = root;
    for (const key of keys.slice(0, -1)) at = at[key];
    at[keys[keys.length - 1]] = value;
    return root;
  };
  // The request before this one that is still placing its bytes, if any.
  let placing = null;
  function send(request) {
    let message;
    try {
      message = JSON.stringify(request, replacer);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(message);
  }
  // Bytes left with the shell: `options.keepBytes` answers them as such a handle instead of fetching them,
  // and a body may name them among its parts, so they never pass through the page.
  const isPlaced = (v) => v !== null && typeof v === 'object' && typeof v.placedBytes === 'string';
  function invoke(cmd, args, body, options) {
    const request = { cmd: String(cmd) };
    const placements = [];
    const placeAs = (v, assign) => placements.push(place(v).then(assign));
    const hasBody = body !== undefined && body !== null;
    if (hasBody && Array.isArray(body)) {
      if (!body.every((part) => isBinary(part) || isPlaced(part))) {
        return Promise.reject('invoke: a body must be binary');
      }
      const tokens = [];
      for (const part of body) {
        if (isPlaced(part)) {
          tokens.push(part.placedBytes);
        } else if (part.byteLength > 0) {
          const at = tokens.push('') - 1;
          placeAs(part, (token) => (tokens[at] = token));
        }
      }
      request.bodyRefs = tokens;
    } else if (hasBody && !isBinary(body)) {
      return Promise.reject('invoke: a body must be binary');
    }
    if (isBinary(args)) {
      placeAs(args, (token) => (request.bytesRef = token));
    } else {
      let plain = args === undefined || args === null ? {} : args;
      if (isPlainObject(plain)) {
        const keys = Object.keys(plain).filter((k) => isBinary(plain[k]));
        if (keys.length > 0) {
          const binaryArgs = {};
          plain = { ...plain };
          for (const key of keys) {
            placeAs(plain[key], (token) => (binaryArgs[key] = token));
            delete plain[key];
          }
          request.binaryArgs = binaryArgs;
        }
      }
      request.args = plain;
    }
    if (hasBody && !Array.isArray(body)) placeAs(body, (token) => (request.bodyRef = token));
    let sent;
    if (placements.length === 0 && placing === null) {
      sent = send(request);
    } else {
      const before = placing || Promise.resolve();
      const turn = Promise.all([before.catch(() => {}), Promise.all(placements)]);
      const mine = turn.then(
        () => undefined,
        () => undefined,
      );
      placing = mine;
      sent = turn.then(
        () => {
          if (placing === mine) placing = null;
          return send(request);
        },
        (e) => {
          if (placing === mine) placing = null;
          throw String(e && e.message ? e.message : e);
        },
      );
    }
    return sent.then(async (text) => {
      const answer = JSON.parse(text);
      let value = answer.ok ? answer.value : answer.error;
      const keep = Boolean(options && options.keepBytes);
      for (const [pointer, token] of answer.bytes || []) {
        value = setAt(value, pointer, keep ? Object.freeze({ placedBytes: token }) : await fetchBytes(token));
      }
      if (answer.ok) return value;
      throw value;
    });
  }
  async function listen(event, cb) {
    const id = await invoke('plugin:event|listen', { event });
    callbacks.set(id, { event, cb });
    return () => {
      callbacks.delete(id);
      return invoke('plugin:event|unlisten', { event, id });
    };
  }
  function deliver(event, payload) {
    for (const [id, l] of Array.from(callbacks)) {
      if (l.event !== event) continue;
      try {
        l.cb({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, '__MARGLETS_IPC__', {
    value: Object.freeze({ invoke, listen, deliver, media: @MEDIA@ }),
    writable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace

// The JSON is inserted as JavaScript source, not as a quoted string, so an object arrives in the
// page as an object and the text null as a real null. It therefore has to be a complete
// expression: with empty text the property would have no value, the whole script would fail to
// parse, and the page would get no bridge at all. Nothing is checked or escaped here, which leaves
// that duty with the caller.
std::string ipc_init_script(std::string_view media_json) {
  // Each call starts from a fresh copy, so the template keeps its marker. Two details of the
  // script are easy to break. setAt undoes ~1 before ~0, so the pointer part ~01 becomes the key
  // ~1; the reverse order would turn it into a slash. The promise stored in placing swallows
  // failures, so a failed upload rejects its own request while the next one still goes out.
  std::string out(kScript);
  const std::string_view marker = "@MEDIA@";
  // Only the first marker is replaced, so the script must hold it once, spelled exactly like this;
  // if it were missing, find would return npos and replace would throw std::out_of_range. With
  // null as input, media: @MEDIA@ becomes media: null.
  out.replace(out.find(marker), marker.size(), media_json);
  // Running the result a second time in the same window changes nothing: the script returns early
  // when the object exists, so the first media value stays.
  return out;
}

}  // namespace marglets::shell
