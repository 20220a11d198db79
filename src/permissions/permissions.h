#pragma once
// Whether the application may use the microphone. Linux has no per-application microphone permission,
// so the platform status is always "authorised" here; the mapping below serves every platform.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/command.h"

namespace marglets::permissions {

// The platform's authorisation status numbers.
enum AuthorizationStatus : int {
  kNotDetermined = 0,
  kRestricted = 1,
  kDenied = 2,
  kAuthorized = 3,
};

struct MicrophoneAccessResult {
  bool granted = false;
  std::string status;                  // "granted", "denied", "restricted" or "unknown"
  std::optional<std::string> message;  // absent when granted
};

// {"granted", "status", "message"?} in that order.
Json to_json(const MicrophoneAccessResult& result);

// The explanation shown for a status text that is not "granted".
std::string microphone_denial_message(std::string_view status);

// Maps a status number to the result; asks (blocking) only when not yet determined. A request that
// fails counts as a refusal.
MicrophoneAccessResult microphone_access_result(int status, const std::function<bool()>& request_access);

// The platform's current status for audio capture.
int microphone_authorization_status();
// Asks the user (where the platform can) and gives the answer, or false.
bool request_microphone_access();

// permissions_request_microphone.
void append_permissions_commands(std::vector<core::Command>& table);

}  // namespace marglets::permissions
