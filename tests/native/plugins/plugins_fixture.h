#pragma once
// A headless application with the seven plugins in program order and the page's real grant.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/headless.h"
#include "shell/plugins/app/app.h"
#include "shell/plugins/clipboard/clipboard.h"
#include "shell/plugins/dialog/dialog.h"
#include "shell/plugins/opener/opener.h"
#include "shell/plugins/os/os.h"
#include "shell/plugins/process/process.h"
#include "shell/plugins/window/window.h"
#include "support/temp_dir.h"

namespace marglets::testing {

inline std::vector<shell::GrantRow> page_grant() {
  const Json conf = Json::parse(read_all(std::string(MARGLETS_SOURCE_DIR) + "/config/marglets.conf.json"));
  std::vector<shell::GrantRow> rows;
  for (const auto& row : conf.at("grant")) {
    rows.push_back({row.at("module").get<std::string>(), row.at("commands").get<std::vector<std::string>>(),
                    row.value("urlScope", std::vector<std::string>{})});
  }
  return rows;
}

// Distinct values, so a command reading the wrong field shows.
inline shell::AppConfig plugin_test_config() {
  shell::AppConfig config;
  config.product_name = "Marglets Test";
  config.version = "9.8.7";
  config.identifier = "org.example.marglets-test";
  config.window.label = "main";
  return config;
}

// `extra` grants commands the page does not have, for reaching them through the same route.
inline std::unique_ptr<shell::HeadlessApp> make_plugin_app(std::vector<shell::GrantRow> extra = {},
                                                           shell::WindowLookup window_lookup = {}) {
  shell::Builder builder(std::make_shared<shell::Runtime>(2));
  builder.plugin(shell::dialog_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::clipboard_plugin())
      .plugin(shell::os_plugin())
      .plugin(shell::process_plugin())
      .plugin(shell::app_plugin())
      .plugin(shell::window_plugin(std::move(window_lookup)));
  shell::AppConfig config = plugin_test_config();
  config.grant = page_grant();
  for (auto& row : extra) config.grant.push_back(std::move(row));
  return builder.build_headless(std::move(config));
}

// Lines of a file, without their line feeds.
inline std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::string text = read_all(path);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace marglets::testing
