#include "shell/plugins/os/os.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace marglets::shell {
namespace {

// A POSIX locale name ("en_US.UTF-8", "sr_RS@latin") as a language tag ("en-US", "sr-RS");
// nullopt for the C and POSIX locales.
std::optional<std::string> language_tag(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));  // codeset and modifier
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

utsname uname_or_empty() {
  utsname u{};
  if (::uname(&u) != 0) u = utsname{};
  return u;
}

// The architecture this program was built for: what a download for this install must match, even
// where a 32-bit userland runs on a 64-bit kernel.
std::string arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  std::string machine = uname_or_empty().machine;
  if (machine == "arm64") return "aarch64";
  return machine;
#endif
}

Json hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return nullptr;
  return std::string(name);
}

// The locale messages are shown in, by the usual precedence of the environment.
Json locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || *value == '\0') continue;
    auto tag = language_tag(value);
    return tag ? Json(*tag) : Json(nullptr);
  }
  return nullptr;
}

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }

  bool handle(const AppHandle&, std::string_view command, InvokeRequest& req) override {
    Json answer;
    if (command == "platform" || command == "os_type") {
      answer = "linux";
    } else if (command == "family") {
      answer = "unix";
    } else if (command == "arch") {
      answer = arch();
    } else if (command == "version") {
      answer = std::string(uname_or_empty().release);
    } else if (command == "hostname") {
      answer = hostname();
    } else if (command == "locale") {
      answer = locale();
    } else {
      return false;
    }
    req.responder->resolve(std::move(answer));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() {
  return std::make_unique<OsPlugin>();
}

}  // namespace marglets::shell
