/*
 * Carries the page's script messages to the core and the core's answers and events back to the
 * page. on_message() checks that the view shows the app's page, has read_request() parse the
 * message and claim its bytes from the stash, then attaches a responder and routes the request.
 * The responder stashes the answer's bytes, builds the JSON and posts the reply to the main
 * thread. Events take a separate path with no reply, as a script run in the view.
 */
#include "shell/gtk_bridge.h"

#include <string>
#include <utility>

#include "base/base64.h"
#include "platform/glib_ptr.h"
#include "shell/app_core.h"
#include "shell/byte_stash.h"
#include "shell/gtk_main_window.h"
#include "shell/gtk_page_origin.h"

namespace marglets::shell {
namespace {

using platform::GCharPtr;
template <class T>
using GPtr = platform::GObjectPtr<T>;

std::optional<InvokeRequest> read_message(JSCValue* value) {
  if (jsc_value_is_string(value)) {
    const GCharPtr text(jsc_value_to_string(value));
    return parse_page_request(text.get());
  }
  if (!jsc_value_is_object(value)) return std::nullopt;
  const GPtr<JSCValue> request(jsc_value_object_get_property(value, "request"));
  // An absent property comes back as JavaScript undefined, not null, so the string test below
  // rejects an object that lacks either one.
  const GPtr<JSCValue> body(jsc_value_object_get_property(value, "body"));
  if (!jsc_value_is_string(request.get()) || !jsc_value_is_string(body.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(request.get()));
  auto req = parse_page_request(text.get());
  if (!req) return std::nullopt;
  const GCharPtr encoded(jsc_value_to_string(body.get()));
  Bytes bytes;
  if (!base64::decode_into(encoded.get(), bytes)) return std::nullopt;
  req->body = std::move(bytes);
  return req;
}

}  // namespace

void MessageBridge::attach(WebKitUserContentManager* content) {
  // The detail after "::" must equal the name registered below, or the messages reach no handler.
  // Connecting first means none can arrive unheard.
  g_signal_connect(content, "script-message-with-reply-received::marglets",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<MessageBridge*>(self)->on_message(value, reply);
                     // TRUE tells WebKit the reply is taken care of: on_message() has either
                     // answered with an error or kept a reference to answer later.
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "marglets", nullptr);
}

void MessageBridge::deliver_event(std::string_view event, const Json& payload) {
  WebKitWebView* view = window_.view();
  if (view == nullptr) return;
  std::string script = "window.__MARGLETS_IPC__&&window.__MARGLETS_IPC__.deliver(";
  // The replace handler turns invalid UTF-8 into U+FFFD where dump() would otherwise throw. Event
  // "saved" with payload {"n":1} ends the script as deliver("saved",{"n":1}).
  script += Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
  script += ",";
  script += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  script += ")";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// A request is its JSON text; its bytes were placed with the stash beforehand and are named by token
// (the message handler hands typed arrays over as plain objects, one property per byte). The older
// {request: JSON text, body: Base64 text} is still read.
std::optional<InvokeRequest> MessageBridge::read_request(JSCValue* value) {
  auto req = read_message(value);
  if (!req || req->placed.empty()) return req;
  InvokeRequest::Placed placed = std::move(req->placed);
  req->placed = {};
  bool missing = false;
  // A token the stash does not know only sets the flag, so the request's remaining tokens are
  // still taken before the whole request is refused.
  auto claim = [&](const std::string& token) {
    auto bytes = stash_->take(token);
    if (!bytes) missing = true;
    return bytes ? std::move(*bytes) : Bytes{};
  };
  if (placed.payload) req->payload = claim(*placed.payload);
  if (placed.body) {
    Bytes body;
    // Lots join in token order: lots of 3 and 2 bytes give a body of 5. The first is moved in, and
    // only later ones are copied. An empty list still sets a body, of no bytes.
    for (const auto& token : *placed.body) {
      Bytes lot = claim(token);
      if (body.empty()) {
        body = std::move(lot);
      } else {
        body.insert(body.end(), lot.begin(), lot.end());
      }
    }
    req->body = std::move(body);
  }
  for (const auto& [key, token] : placed.args) req->binary_args[key] = claim(token);
  if (missing) return std::nullopt;
  return req;
}

void MessageBridge::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  WebKitWebView* view = window_.view();
  // Checked before parsing, so a refused message takes nothing from the stash.
  if (!is_app_page(view != nullptr ? webkit_web_view_get_uri(view) : nullptr)) {
    webkit_script_message_reply_return_error_message(reply, "Request refused: not from the application page");
    return;
  }
  auto parsed = read_request(value);
  if (!parsed) {
    webkit_script_message_reply_return_error_message(reply, "Malformed command request");
    return;
  }
  InvokeRequest req = std::move(*parsed);
  // The answer comes after this handler has returned, so the reply needs its own reference; the
  // posted task below releases it.
  webkit_script_message_reply_ref(reply);
  Runtime* runtime = core_.runtime.get();
  // The answer is made in the message's own context: a private context of ours corrupted WebKit's
  // heap after a few hundred sizeable answers.
  JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // The responder captures the stash by shared pointer and not the bridge, so the stash lives
  // until the answer is made.
  req.responder = std::make_shared<Responder>(
      [runtime, jsc, reply, stash = stash_](bool ok, Json answered) {
        // Bytes in the answer wait in the stash; the page fetches each and puts it in its place.
        Json placed = Json::array();
        // Must run before `answered` is moved into the answer below, since it takes the bytes out
        // of that value.
        for (auto& [pointer, bytes] : take_binary(answered)) {
          placed.push_back(Json::array({pointer, stash->put(std::move(bytes))}));
        }
        Json answer = Json::object();
        answer["ok"] = ok;
        answer[ok ? "value" : "error"] = std::move(answered);
        if (!placed.empty()) answer["bytes"] = std::move(placed);
        std::string out = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
        runtime->post_to_main([jsc, reply, out = std::move(out)] {
          JSCValue* result = jsc_value_new_string(jsc, out.c_str());
          webkit_script_message_reply_return_value(reply, result);
          g_object_unref(result);
          webkit_script_message_reply_unref(reply);
          g_object_unref(jsc);
        });
      },
      req.command);
  core_.route(std::move(req));
}

}  // namespace marglets::shell
