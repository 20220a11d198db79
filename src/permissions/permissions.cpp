/*
 * Answers the page's microphone request as JSON by turning a numeric platform status into a
 * granted or refused result. The command reads the status and passes it on together with the
 * function that asks the user, which is called only while the status is undetermined. Here the
 * status is fixed at authorised, so the command answers "granted" without asking. No state is kept
 * between calls.
 */
#include "permissions/permissions.h"

#include <exception>

namespace marglets::permissions {
namespace {

MicrophoneAccessResult granted() {
  return {true, "granted", std::nullopt};
}

MicrophoneAccessResult refused(std::string status) {
  // Built before the return, because status is moved into the result there and could no longer be
  // read for the message.
  auto message = microphone_denial_message(status);
  return {false, std::move(status), std::move(message)};
}

Result<Json> permissions_request_microphone(const shell::AppHandle&, const shell::InvokeRequest&) {
  return to_json(microphone_access_result(microphone_authorization_status(), request_microphone_access));
}

}  // namespace

Json to_json(const MicrophoneAccessResult& result) {
  Json json = {{"granted", result.granted}, {"status", result.status}};
  // The key is left out when granted, not sent as null.
  if (result.message) json["message"] = *result.message;
  return json;
}

std::string microphone_denial_message(std::string_view status) {
  if (status == "denied") {
    return "Microphone access is denied. Allow Marglets to use the microphone in System Settings and try again.";
  }
  if (status == "restricted") {
    return "Microphone access is restricted by macOS. Allow microphone access in System Settings and try again.";
  }
  // Also covers "unknown" and any other text, so a refusal always carries a message.
  return "Microphone access could not be confirmed. Check macOS microphone permissions and try again.";
}

MicrophoneAccessResult microphone_access_result(int status, const std::function<bool()>& request_access) {
  switch (status) {
    case kAuthorized:
      return granted();
    case kDenied:
      return refused("denied");
    case kRestricted:
      return refused("restricted");
    case kNotDetermined: {
      bool answer = false;
      try {
        answer = request_access();
      } catch (const std::exception&) {
        answer = false;
      }
      return answer ? granted() : refused("denied");
    }
    // Numbers outside the enum, such as 7, are refused without asking.
    default:
      return refused("unknown");
  }
}

// No per-application microphone permission exists on Linux: access is authorised, and a missing or busy
// device shows in the page's own capture error. The shell grants the web view's user-media request for
// the app's own page.
int microphone_authorization_status() {
  return kAuthorized;
}

bool request_microphone_access() {
  return true;
}

void append_permissions_commands(std::vector<core::Command>& table) {
  table.push_back({"permissions_request_microphone", core::RunMode::Task, permissions_request_microphone});
}

}  // namespace marglets::permissions
