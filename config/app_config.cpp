/*
 * Turns the JSON text built into the program into the shell's AppConfig, then lays the release
 * settings over the updater plugin's entry. The settings are made once, on first use, and shared
 * from then on, while the configuration is parsed anew on each call. Wrong lists come back as
 * error texts through MARGLETS_TRY; missing keys and wrong types raise the JSON library's
 * exceptions, which one handler turns into an error text too.
 */
#include "config/app_config.h"

#include <fmt/format.h>

#include <cstdlib>

#include "config/embedded_config.h"

namespace marglets::config {
namespace {

// One wrong item fails the whole list; an empty list passes.
Result<std::vector<std::string>> strings(const Json& v, std::string_view what) {
  if (!v.is_array()) return fail(fmt::format("{} must be a list", what));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return fail(fmt::format("{} must hold texts", what));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

const ReleaseSettings& release_settings() {
  // The first call runs the lambda, and the language makes other threads wait for it. Test
  // variables must be set before that call; later changes have no effect.
  static const ReleaseSettings settings = [] {
    // Filled by position in the struct's field order; all four are texts, so a swap would still
    // compile.
    ReleaseSettings s{kUpdaterEndpoint, kUpdaterPubkey, kAnalyticsAppKey, kAnalyticsHost};
#ifdef MARGLETS_TEST_HOOKS
    // Test builds: end-to-end tests point the update feed, its key and the analytics service at local
    // servers. A variable set to the empty text empties the setting.
    const auto override_with = [](const char* name, std::string& setting) {
      if (const char* value = std::getenv(name)) setting = value;
    };
    override_with("MARGLETS_TEST_UPDATER_ENDPOINT", s.updater_endpoint);
    override_with("MARGLETS_TEST_UPDATER_PUBKEY", s.updater_pubkey);
    override_with("MARGLETS_TEST_ANALYTICS_KEY", s.analytics_app_key);
    override_with("MARGLETS_TEST_ANALYTICS_HOST", s.analytics_host);
#endif
    return s;
  }();
  return settings;
}

Result<shell::AppConfig> build_app_config() {
  // With exceptions off, a syntax error yields a discarded value, tested on the next line.
  const Json doc = Json::parse(kConfigJson, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the embedded configuration is not valid JSON");
  try {
    shell::AppConfig c;
    c.product_name = doc.at("productName").get<std::string>();
    c.version = doc.at("version").get<std::string>();
    c.identifier = doc.at("identifier").get<std::string>();
    c.website = doc.at("website").get<std::string>();
    c.copyright = doc.at("copyright").get<std::string>();
    const Json& w = doc.at("window");
    c.window.label = w.at("label").get<std::string>();
    c.window.page = w.at("page").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.min_width = w.at("minWidth").get<int>();
    c.window.min_height = w.at("minHeight").get<int>();
    c.window.resizable = w.at("resizable").get<bool>();
    c.window.file_drop = w.at("fileDrop").get<bool>();
    for (const auto& [directive, sources] : doc.at("csp").items()) {
      // The shell adds the loopback media listener's origin to media-src once it knows the port.
      c.csp.emplace_back(directive, sources.get<std::string>());
    }
    for (const auto& row : doc.at("grant")) {
      shell::GrantRow g;
      g.module = row.at("module").get<std::string>();
      g.commands = MARGLETS_TRY(strings(row.at("commands"), "grant commands"));
      // A row without urlScope is accepted and keeps the field's default.
      if (row.contains("urlScope")) g.url_scope = MARGLETS_TRY(strings(row.at("urlScope"), "grant scope"));
      c.grant.push_back(std::move(g));
    }
    c.plugins = doc.at("plugins");
    const auto& release = release_settings();
    // Comes after the copy above, so an updater entry in the JSON is replaced. With no endpoint
    // the list is empty, rather than holding one empty text.
    c.plugins["updater"] =
        Json{{"endpoints", release.updater_endpoint.empty() ? Json::array() : Json::array({release.updater_endpoint})},
             {"pubkey", release.updater_pubkey}};
    c.assets = embedded_assets();
    return c;
  } catch (const Json::exception& e) {
    return fail(fmt::format("the embedded configuration is incomplete: {}", e.what()));
  }
}

}  // namespace marglets::config
