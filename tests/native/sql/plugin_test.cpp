/*
 * Runs the SQL commands through the whole headless application, from the command name and JSON
 * arguments to the reply, under the grant the page itself has. The provider given to the plugin
 * names the one database that may be loaded, and it must be loaded before execute, select or close
 * will accept its URL. SqlApp sets this up, with call returning a success flag plus value or
 * error, and ok for calls that must succeed. Beyond the replies, the tests cover request order and
 * two applications running at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/headless.h"
#include "shell/plugins/sql/sql.h"
#include "support/temp_dir.h"

namespace marglets::shell {
namespace {

using testing::read_all;
using testing::TempDir;

// Reads the grant from the configuration in the source tree, so removing a command there that
// these tests use makes them fail. A row must have `module` and `commands`, since at throws when a
// key is missing; `urlScope` is optional and empty by default.
std::vector<GrantRow> page_grant() {
  const Json conf = Json::parse(read_all(std::string(MARGLETS_SOURCE_DIR) + "/config/marglets.conf.json"));
  std::vector<GrantRow> rows;
  for (const auto& row : conf.at("grant")) {
    rows.push_back({row.at("module").get<std::string>(), row.at("commands").get<std::vector<std::string>>(),
                    row.value("urlScope", std::vector<std::string>{})});
  }
  return rows;
}

// A headless application with the SQL plugin and the page's real grant; the database lives in
// `folder`/database/app.db as in the program.
struct SqlApp {
  explicit SqlApp(const std::filesystem::path& folder) : file(folder / "database" / "app.db") {
    // Opening the database creates the file but not its folder, so the folder is made here.
    std::filesystem::create_directories(file.parent_path());
    url = "sqlite:" + file.string();
    runtime = std::make_shared<Runtime>(2);
    Builder builder(runtime);
    builder.plugin(sql_plugin([f = file](const AppHandle&) -> Result<SqlDatabase> {
      return SqlDatabase{"sqlite:" + f.string(), f};
    }));
    AppConfig config;
    config.grant = page_grant();
    app = builder.build_headless(std::move(config));
  }
  std::pair<bool, Json> call(const std::string& command, Json args) {
    return app->invoke("plugin:sql|" + command, std::move(args));
  }
  Json ok(const std::string& command, Json args) {
    auto [ok, value] = call(command, args);
    EXPECT_TRUE(ok) << command << " " << args.dump() << ": " << value.dump();
    return value;
  }

  std::filesystem::path file;
  std::string url;
  // Declared before app, so this reference to the runtime outlasts the application that runs on
  // it.
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<HeadlessApp> app;
};

TEST(SqlPlugin, LoadsOnlyTheApplicationDatabase) {
  TempDir dir("marglets-sql");
  SqlApp sql(dir.path());
  const std::string refused_tail = ": only the application database (" + sql.url + ") may be loaded";
  // The URL has to match as text, not by the file it names: even a path to the same file with
  // `/./` in it, or with `?mode=ro` added, is refused.
  for (const std::string& other :
       std::vector<std::string>{"sqlite::memory:", "sqlite:app.db", "sqlite:" + (dir.path() / "other.db").string(),
                                "sqlite:" + sql.file.string() + "?mode=ro", "file:" + sql.file.string(),
                                "sqlite:" + (sql.file.parent_path() / "." / "app.db").string()}) {
    auto [ok, value] = sql.call("load", {{"db", other}});
    EXPECT_FALSE(ok) << other;
    EXPECT_EQ(value, "Refusing to load database " + other + refused_tail);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.db"));
  // The permitted file is missing as well, so no refused request fell back to opening it.
  EXPECT_FALSE(std::filesystem::exists(sql.file));

  EXPECT_EQ(sql.ok("load", {{"db", sql.url}}), sql.url);
  EXPECT_TRUE(std::filesystem::exists(sql.file));
  // A second load answers the same handle over the same connection.
  sql.ok("execute", {{"db", sql.url}, {"query", "CREATE TEMP TABLE mark (x)"}});
  // A TEMP table exists in the connection that made it, so the select below would fail if this
  // load had opened a new one.
  EXPECT_EQ(sql.ok("load", {{"db", sql.url}}), sql.url);
  EXPECT_EQ(sql.ok("select", {{"db", sql.url}, {"query", "SELECT count(*) AS n FROM temp.mark"}}),
            Json::parse(R"([{"n":0}])"));
}

TEST(SqlPlugin, AProviderFailureIsTheLoadError) {
  Builder builder(std::make_shared<Runtime>(2));
  // The provider's error reaches the caller with no prefix added. SqlApp is not used here because
  // its provider succeeds.
  builder.plugin(sql_plugin(
      [](const AppHandle&) -> Result<SqlDatabase> { return fail("Failed to resolve app data dir: no home"); }));
  AppConfig config;
  config.grant = page_grant();
  auto app = builder.build_headless(std::move(config));
  auto [ok, value] = app->invoke("plugin:sql|load", {{"db", "sqlite:/x/app.db"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, "Failed to resolve app data dir: no home");
}

TEST(SqlPlugin, CommandsAnswerInTheDocumentedShapes) {
  TempDir dir("marglets-sql");
  SqlApp sql(dir.path());
  auto [not_ok, not_loaded] = sql.call("select", {{"db", sql.url}, {"query", "SELECT 1"}});
  EXPECT_FALSE(not_ok);
  EXPECT_EQ(not_loaded, "database " + sql.url + " not loaded");

  sql.ok("load", {{"db", sql.url}});
  EXPECT_EQ(sql.ok("execute", {{"db", sql.url}, {"query", "CREATE TABLE t (id TEXT, n INTEGER)"}}),
            Json::parse(R"({"rowsAffected":0,"lastInsertId":0})"));
  // `$1`, `$2` and `?3`, `?4` number into the same list of four values, so both styles may be
  // mixed in one statement.
  EXPECT_EQ(
      sql.ok("execute",
             {{"db", sql.url}, {"query", "INSERT INTO t VALUES ($1, $2), (?3, ?4)"}, {"values", {"a", 1, "b", 2}}}),
      Json::parse(R"({"rowsAffected":2,"lastInsertId":2})"));
  EXPECT_EQ(sql.ok("select", {{"db", sql.url}, {"query", "SELECT id, n FROM t WHERE n > $1"}, {"values", {0}}}),
            Json::parse(R"([{"id":"a","n":1},{"id":"b","n":2}])"));
  // With n at 1 and 2, the join condition leaves one pair: t is `a` and u is `b`.
  EXPECT_EQ(sql.ok("select", {{"db", sql.url},
                              {"query", "SELECT t.id, u.id FROM t JOIN t AS u ON u.n = t.n + 1"},
                              {"rowMode", "array"}}),
            Json::parse(R"({"columns":["id","id"],"rows":[["a","b"]]})"));

  struct Bad {
    const char* command;
    Json args;
    std::string error;
  };
  // The first two are stopped at their arguments and name the one at fault. The last gets as far
  // as SQLite, whose message is passed on in the usual form.
  const Bad bad[] = {
      {"select",
       {{"db", sql.url}, {"query", "SELECT 1"}, {"rowMode", "table"}},
       "invalid args `rowMode` for command `plugin:sql|select`: expected \"object\" or \"array\""},
      {"execute",
       {{"db", sql.url}, {"query", "SELECT 1"}, {"values", "x"}},
       "invalid args `values` for command `plugin:sql|execute`: expected an array of values"},
      {"execute",
       {{"db", sql.url}, {"query", "INSERT INTO nowhere VALUES (1)"}},
       "error returned from database: (code: 1) no such table: nowhere"},
  };
  for (const auto& b : bad) {
    auto [ok, value] = sql.call(b.command, b.args);
    EXPECT_FALSE(ok) << b.args.dump();
    EXPECT_EQ(value, b.error);
  }

  EXPECT_EQ(sql.ok("close", {{"db", sql.url}}), true);
  auto [closed_ok, closed] = sql.call("execute", {{"db", sql.url}, {"query", "SELECT 1"}});
  EXPECT_FALSE(closed_ok);
  EXPECT_EQ(closed, "database " + sql.url + " not loaded");
  // Closing forgets the database, so a second close fails like any other command on one that is
  // not loaded.
  auto [again_ok, again] = sql.call("close", {{"db", sql.url}});
  EXPECT_FALSE(again_ok);
  EXPECT_EQ(again, "database " + sql.url + " not loaded");
  // The file and its rows are still there for the next load.
  sql.ok("load", {{"db", sql.url}});
  EXPECT_EQ(sql.ok("select", {{"db", sql.url}, {"query", "SELECT count(*) AS n FROM t"}})[0]["n"], 2);
}

TEST(SqlPlugin, ABurstOfRequestsRunsInArrivalOrderOnOneWorker) {
  TempDir dir("marglets-sql");
  SqlApp sql(dir.path());
  sql.ok("load", {{"db", sql.url}});
  sql.ok("execute", {{"db", sql.url}, {"query", "CREATE TABLE seq (n INTEGER)"}});
  sql.ok("execute", {{"db", sql.url}, {"query", "PRAGMA synchronous = OFF"}});  // order is tested, not the disk
  constexpr int kRequests = 300;
  std::vector<std::shared_ptr<HeadlessApp::Pending>> pending;
  // start hands back a pending request without its result, so requests can pile up before the loop
  // below waits for the first.
  for (int i = 0; i < kRequests; ++i) {
    // Every other request reads, so reads and writes interleave as the page's concurrent reads do.
    if (i % 2 == 0) {
      pending.push_back(sql.app->start(
          "plugin:sql|execute", Json{{"db", sql.url}, {"query", "INSERT INTO seq VALUES ($1)"}, {"values", {i}}}));
    } else {
      pending.push_back(
          sql.app->start("plugin:sql|select", Json{{"db", sql.url}, {"query", "SELECT count(*) AS n FROM seq"}}));
    }
  }
  for (int i = 0; i < kRequests; ++i) {
    auto [ok, value] = sql.app->wait(pending[static_cast<std::size_t>(i)], std::chrono::seconds(20));
    ASSERT_TRUE(ok) << value.dump();
    // Each read sees exactly the writes sent before it.
    if (i % 2 == 1) {
      // Writes have even numbers, so the read at 1 counts one row, at 3 two and at 299 all 150.
      EXPECT_EQ(value[0]["n"], (i + 1) / 2) << i;
    }
  }
  const Json order =
      sql.ok("select", {{"db", sql.url}, {"query", "SELECT n FROM seq ORDER BY rowid"}, {"rowMode", "array"}});
  ASSERT_EQ(order["rows"].size(), static_cast<std::size_t>(kRequests / 2));
  // The rows went in by request order: row 0 holds 0, row 1 holds 2, and the last, 149, holds 298.
  for (int i = 0; i < kRequests / 2; ++i) EXPECT_EQ(order["rows"][static_cast<std::size_t>(i)][0], 2 * i);
  // Queued requests wait in the database's queue, not as blocked workers (a worker parked per request
  // would leave well over a hundred; a busy machine may add a few while one task hands over to the next).
  EXPECT_LT(sql.runtime->worker_count(), 10u);
}

TEST(SqlPlugin, TwoApplicationsWriteTheirOwnDatabasesAtOnce) {
  TempDir one("marglets-sql");
  TempDir two("marglets-sql");
  SqlApp a(one.path());
  SqlApp b(two.path());
  for (SqlApp* s : {&a, &b}) {
    s->ok("load", {{"db", s->url}});
    s->ok("execute", {{"db", s->url}, {"query", "CREATE TABLE w (who TEXT)"}});
  }
  auto writer = [](SqlApp& s, const std::string& who) {
    for (int i = 0; i < 100; ++i) {
      auto [ok, value] = s.call("execute", {{"db", s.url}, {"query", "INSERT INTO w VALUES ($1)"}, {"values", {who}}});
      ASSERT_TRUE(ok) << value.dump();
    }
  };
  // Each application has its own runtime, connection and file, so the two threads share none of
  // these while they write.
  std::thread ta(writer, std::ref(a), "a");
  std::thread tb(writer, std::ref(b), "b");
  ta.join();
  tb.join();
  // A single group of 100 shows that no write was lost and that none came from the other
  // application.
  EXPECT_EQ(a.ok("select", {{"db", a.url}, {"query", "SELECT who, count(*) AS n FROM w GROUP BY who"}}),
            Json::parse(R"([{"who":"a","n":100}])"));
  EXPECT_EQ(b.ok("select", {{"db", b.url}, {"query", "SELECT who, count(*) AS n FROM w GROUP BY who"}}),
            Json::parse(R"([{"who":"b","n":100}])"));
}

}  // namespace
}  // namespace marglets::shell
