#include "shell/ipc_script.h"

namespace marglets::shell {
namespace {

// Messages travel as JSON text both ways: JSON.stringify semantics for arguments (typed arrays become
// arrays of numbers) and one parse per answer. A request body (the third argument, bytes) travels beside
// the text as Base64, so bulk bytes never pass through JSON.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__MARGLETS_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.marglets;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const toArray = (v) => Array.prototype.slice.call(v);
  // Binary values travel as their bytes, whatever the view's element type.
  const bytesOf = (v) =>
    v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  const isBinary = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const replacer = (_k, v) => (isBinary(v) ? toArray(bytesOf(v)) : v);
  const callbacks = new Map();
  const base64 = (bytes) => {
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  };
  function invoke(cmd, args, body) {
    let message;
    try {
      if (isBinary(args)) {
        message = JSON.stringify({ cmd: String(cmd), bytes: toArray(bytesOf(args)) });
      } else {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args }, replacer);
      }
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (body !== undefined && body !== null) {
      if (!isBinary(body)) return Promise.reject('invoke: a body must be binary');
      message = { request: message, body: base64(bytesOf(body)) };
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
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

std::string ipc_init_script(std::string_view media_json) {
  std::string out(kScript);
  const std::string_view marker = "@MEDIA@";
  out.replace(out.find(marker), marker.size(), media_json);
  return out;
}

}  // namespace marglets::shell
