#pragma once
// Addresses as the transfer will use them, so the scope check and the request agree on the host.
#include <string>
#include <string_view>

#include "base/result.h"

namespace marglets::shell::http {

struct Url {
  std::string text;    // rebuilt from the parsed parts: scheme://host[:port]/path[?query], no fragment
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  long port = 0;       // the effective port (default port of the scheme when none is given)
};

// Parses an absolute http or https address with libcurl's own parser. Addresses with user
// credentials are refused: they would travel in the clear and the scope check ignores them.
Result<Url> parse_url(std::string_view text);

// `reference` (a redirect's Location) resolved against `base`, as libcurl itself would.
Result<std::string> resolve_url(std::string_view base, std::string_view reference);

// Scheme, host and port all equal.
bool same_origin(const Url& a, const Url& b);

}  // namespace marglets::shell::http
