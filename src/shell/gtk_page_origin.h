#pragma once
// The app's own page in the web view: the scheme it is served from and the origin every check compares with.
#include <string_view>

namespace marglets::shell {

inline constexpr const char* kAppScheme = "marglets";
inline constexpr std::string_view kAppOrigin = "marglets://localhost";

// Whether `uri` (possibly null) is a page of the app's own origin.
inline bool is_app_page(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(kAppOrigin) && u.size() > kAppOrigin.size() && u[kAppOrigin.size()] == '/';
}

}  // namespace marglets::shell
