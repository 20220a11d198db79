// The scripts the plugins place in the page, run in JavaScriptCore against a small stand-in for the
// page: a bridge that records invocations, anchors, URL and click events.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "plugins_fixture.h"

namespace marglets::shell {
namespace {

constexpr std::string_view kPage = R"JS(
globalThis.window = globalThis;
var calls = [];
var listeners = [];
var invokeThrows = false;
window.addEventListener = (type, fn) => listeners.push({ type, fn });
window.__MARGLETS_IPC__ = {
  invoke(cmd, args) {
    if (invokeThrows) throw new Error('bridge gone');
    calls.push({ cmd, args });
    return Promise.resolve('answer');
  },
};
class HTMLAnchorElement {
  constructor(href, target) {
    this.href = href;
    this.target = target || '';
  }
}
class Span {}
// Enough of URL for the protocol: a scheme, or it throws as the real one does.
class URL {
  constructor(href) {
    const m = /^([A-Za-z][A-Za-z0-9+.-]*:)/.exec(href);
    if (!m) throw new TypeError('Invalid URL');
    this.protocol = m[1].toLowerCase();
  }
}
function click(path, init) {
  const e = Object.assign(
    { button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false, defaultPrevented: false },
    init || {});
  e.composedPath = () => path;
  e.preventDefault = () => { e.defaultPrevented = true; };
  for (const l of listeners) if (l.type === 'click') l.fn(e);
  return e.defaultPrevented;
}
)JS";

// Lets unique_ptr hold GObject references, so the context and the values are released on the early
// return too.
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Runs the page stand-in, `plugin_script`, then `check`; answers the JSON of check's value or the
// exception text.
std::string run(const std::string& plugin_script, const std::string& check) {
  std::unique_ptr<JSCContext, GUnref> context(jsc_context_new());
  std::string out;
  // All three pieces share one context, so later ones see the globals of earlier ones. The check
  // is wrapped in a function so that it can use return: "return 1 + 1;" yields the text 2.
  for (const std::string& code : {std::string(kPage), plugin_script, "JSON.stringify((() => {" + check + "})())"}) {
    std::unique_ptr<JSCValue, GUnref> value(jsc_context_evaluate(context.get(), code.c_str(), -1));
    // Looked at after each piece, so a plugin script that throws while loading is reported and the
    // check does not run. The context owns the exception, hence no unref.
    if (JSCException* e = jsc_context_get_exception(context.get())) {
      return std::string("exception: ") + jsc_exception_get_message(e);
    }
    gchar* text = jsc_value_to_string(value.get());  // the last one is the check's
    out = text != nullptr ? text : "";
    g_free(text);
  }
  return out;
}

Json run_json(const std::string& plugin_script, const std::string& check) {
  const std::string out = run(plugin_script, check);
  // Parsing without exceptions turns a script failure into a string like "not JSON: exception:
  // ...", which then shows in the failed comparison instead of ending the test.
  Json parsed = Json::parse(out, nullptr, false);
  if (parsed.is_discarded()) return Json("not JSON: " + out);
  return parsed;
}

TEST(DialogScript, AlertAndConfirmGoThroughTheGrantedMessageCommand) {
  const std::string script = dialog_plugin()->init_script();
  struct Case {
    const char* name;
    const char* check;
    Json result;
  };
  // alert() without a value sends empty text, while alert(null) sends "null". confirm answers a
  // promise rather than a boolean, so a page has to await it: the promise itself counts as true in
  // a condition.
  const Case cases[] = {
      {"alert answers at once with nothing",
       "const r = window.alert('Saved'); return [r === undefined, calls];",
       {true, {{{"cmd", "plugin:dialog|message"}, {"args", {{"message", "Saved"}}}}}}},
      {"alert shows any value as text",
       "alert(42); alert(); alert(null); return calls.map((c) => c.args.message);",
       {"42", "", "null"}},
      {"alert survives a broken bridge", "invokeThrows = true; return alert('x') === undefined;", true},
      {"confirm asks for OK/Cancel and returns the answer's promise",
       "const p = window.confirm('Delete?'); return [p instanceof Promise, calls];",
       {true, {{{"cmd", "plugin:dialog|message"}, {"args", {{"message", "Delete?"}, {"buttons", "OkCancel"}}}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_json(script, c.check), c.result) << c.name;
}

TEST(PageScripts, DoNothingWithoutTheBridge) {
  // Pages outside the app get no bridge; the scripts must neither throw nor take over anything.
  for (const auto& plugin : {dialog_plugin(), opener_plugin()}) {
    // The bridge is deleted ahead of the plugin's script. A bare context has no alert or confirm
    // of its own, so "undefined" shows that the script defined neither, and 0 that it registered
    // no listener.
    const std::string out = run("delete window.__MARGLETS_IPC__;" + plugin->init_script(),
                                "return [typeof window.alert, typeof window.confirm, listeners.length];");
    EXPECT_EQ(out, "[\"undefined\",\"undefined\",0]") << plugin->name();
  }
}

}  // namespace
}  // namespace marglets::shell
