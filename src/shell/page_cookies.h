#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace marglets::shell {

// WebKit gives pages of non-HTTP schemes no document.cookie, so the shell provides it for the app's
// own page: cookies with an expiry are kept in a small file of the web view's data folder and handed
// back to the page at load; session cookies live only in the page. Main thread only.
class PageCookies {
 public:
  struct Cookie {
    std::string value;
    std::int64_t expires = 0;  // seconds since the epoch
  };

  // Reads the stored cookies; a missing or damaged file counts as none. Expired ones are dropped.
  void load(std::filesystem::path file, std::int64_t now);

  // The document-start script that defines document.cookie over the stored cookies; it reports
  // every change to the script-message handler named kMessageHandler.
  std::string init_script() const;

  // Applies one change reported by the page ({name, value, expires} with expires null for a
  // session cookie, or a time already past to delete). Invalid messages are ignored. Returns
  // whether the stored set changed (and was written).
  bool apply(std::string_view message_json, std::int64_t now);

  const std::map<std::string, Cookie>& stored() const { return cookies_; }

  static constexpr const char* kMessageHandler = "marglets-cookie";
  static constexpr std::size_t kMaxCookies = 50;
  static constexpr std::size_t kMaxNameBytes = 256;
  static constexpr std::size_t kMaxValueBytes = 4096;

 private:
  void save() const;

  std::filesystem::path file_;
  std::map<std::string, Cookie> cookies_;
};

}  // namespace marglets::shell
