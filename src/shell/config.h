#pragma once
// The configuration the shell is built with: product, window, page policy, grant and the embedded page.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace marglets::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string page = "index.html";
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool file_drop = true;
};

// One row of the main window's grant: the commands of a module, and the URL patterns that bound
// those commands' URLs (empty: no URL scope).
struct GrantRow {
  std::string module;
  std::vector<std::string> commands;
  std::vector<std::string> url_scope;
};

// One embedded front-end file, stored Brotli-compressed.
struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  std::string_view mime;
  std::span<const std::uint8_t> brotli;
  std::size_t size;  // decompressed
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string website;
  std::string copyright;
  WindowConfig window;
  std::vector<std::pair<std::string, std::string>> csp;  // directive, sources
  std::vector<GrantRow> grant;
  std::span<const Asset> assets;
  Json plugins = Json::object();  // per-plugin settings by plugin name
};

// The policy as one header value; `extra_media_src` is appended to media-src when not empty.
std::string csp_header(const AppConfig& config, std::string_view extra_media_src = {});

}  // namespace marglets::shell
