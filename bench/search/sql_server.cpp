// The SQL plugin behind a pipe, for the search benchmark: one JSON request per line on standard input
// ({"id", "cmd", "args"}, cmd being the plugin's command name), one JSON answer per line on standard
// output ({"id", "ok", "value"}), written as each answer arrives, so requests overlap as the page's do.
//
//   sql_server <database file>                        serve the plugin for that one file
//   sql_server --direct <file> <match> <limit> <runs> the page's search statement on the C API only;
//                                                     prints {"ms": [...]} (one time per run)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "shell/headless.h"
#include "shell/plugins/sql/sql.h"

namespace {

using marglets::Json;
using namespace marglets::shell;

constexpr const char* kSearchSql =
    "SELECT entry_id, snippet(entries_fts, -1, '', '', '…', 12) AS snippet FROM entries_fts "
    "WHERE entries_fts MATCH $1 ORDER BY rank LIMIT $2";

int direct(const char* file, const std::string& match, int limit, int runs) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "open: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  Json times = Json::array();
  std::size_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSearchSql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, limit);
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Copy the texts out, as any caller must.
      std::string id(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      std::string snippet(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
      rows += !id.empty() || !snippet.empty();
    }
    sqlite3_finalize(stmt);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_close(db);
  std::cout << Json{{"ms", times}, {"rows", rows}}.dump() << std::endl;
  return 0;
}

int serve(const std::string& file) {
  Builder builder(std::make_shared<Runtime>(2));
  auto app = builder.build_headless(AppConfig{});
  const std::string url = "sqlite:" + file;
  // Called directly, past the bridge's grant check: the pipe stands in for the page's bridge.
  auto plugin = sql_plugin([url, file](const AppHandle&) -> marglets::Result<SqlDatabase> {
    return SqlDatabase{url, file};
  });
  std::mutex out;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json msg = Json::parse(line);
    const Json id = msg["id"];
    InvokeRequest req;
    req.command = msg["cmd"].get<std::string>();
    req.payload = msg["args"];
    req.responder = std::make_shared<Responder>([id, &out](bool ok, Json value) {
      const std::string text = Json{{"id", id}, {"ok", ok}, {"value", std::move(value)}}.dump(
          -1, ' ', false, Json::error_handler_t::replace);
      std::lock_guard lock(out);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
    const std::string command = req.command.substr(req.command.find('|') + 1);
    if (!plugin->handle(app->handle(), command, req)) req.responder->reject("Command " + req.command + " not found");
  }
  // Standard input closed: let queued work finish before the plugin and the runtime go.
  app->handle().runtime().shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--direct")
    return direct(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
  if (argc == 2) return serve(argv[1]);
  std::fprintf(stderr, "usage: sql_server <file> | sql_server --direct <file> <match> <limit> <runs>\n");
  return 2;
}
