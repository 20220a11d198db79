/*
 * Exercises one SQLite connection directly, on a real database file in a temporary folder. Changes
 * go through execute, which reports affected rows and the last row id, and queries go through
 * select, which returns rows as objects or as columns plus arrays. Parameters come as a JSON
 * array. Expected failures are compared by their whole message, so the wording and SQLite's code
 * are part of what the tests fix. The last two tests cover opening itself.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "shell/plugins/sql/sqlite_connection.h"
#include "support/temp_dir.h"

namespace marglets::shell::sql {
namespace {

using testing::TempDir;

// Gives each test a new database of its own. exec and rows are for statements that must succeed,
// error_of is for those that must fail.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_.path() / "app.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(*opened);
  }

  // A failure is recorded but does not stop the test: the caller gets a null Json, so a comparison
  // that follows fails as well.
  Json exec(const std::string& query, Json values = Json::array()) {
    auto r = db_->execute(query, values);
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  Json rows(const std::string& query, Json values = Json::array(), RowMode mode = RowMode::Object) {
    auto r = db_->select(query, values, mode);
    EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }
  // A statement that unexpectedly succeeds yields `(no error)`, which matches none of the expected
  // messages.
  std::string error_of(Result<Json> r) { return r ? std::string("(no error)") : r.error(); }

  // Declared before db_, so the connection is destroyed first and the folder after it.
  TempDir dir_{"marglets-sql"};
  std::unique_ptr<Connection> db_;
};

TEST_F(ConnectionTest, PlaceholdersBindByTheirNumberNotTheirPosition) {
  struct Case {
    const char* query;
    Json values;
    Json expected;
  };
  const Case cases[] = {
      {"SELECT $1 AS a, $2 AS b", {1, "two"}, {{"a", 1}, {"b", "two"}}},
      // Drizzle never does this, but hand-written SQL may: $2 first must still take the second value.
      {"SELECT $2 AS a, $1 AS b", {1, "two"}, {{"a", "two"}, {"b", 1}}},
      {"SELECT $1 AS a, $1 AS b", {7}, {{"a", 7}, {"b", 7}}},
      {"SELECT ? AS a, ? AS b", {1, 2}, {{"a", 1}, {"b", 2}}},
      {"SELECT ?2 AS a, ?1 AS b", {1, 2}, {{"a", 2}, {"b", 1}}},
  };
  for (const auto& c : cases) {
    const Json got = rows(c.query, c.values);
    ASSERT_EQ(got.size(), 1u) << c.query;
    EXPECT_EQ(got[0], c.expected) << c.query;
  }
}

// SQLite treats a parameter that was never bound as NULL, so a missing value would pass silently.
// The count is therefore checked both ways: two placeholders with one value name the second as
// missing, and one placeholder with two values is refused as well. Named parameters have no place
// in a list and are rejected.
TEST_F(ConnectionTest, PlaceholderAndValueMismatchesAreErrorsNotNulls) {
  struct Case {
    const char* query;
    Json values;
    const char* error;
  };
  const Case cases[] = {
      {"SELECT $1, $2", {1}, "missing value for placeholder $2 (1 values given)"},
      {"SELECT ?, ?", {1}, "missing value for placeholder ?2 (1 values given)"},
      {"SELECT $1", {1, 2}, "2 values given for 1 placeholders"},
      {"SELECT 1", {1}, "1 values given for 0 placeholders"},
      {"SELECT :name", {1}, "unsupported placeholder :name: use $1, $2, ... or ?"},
      {"SELECT $abc", {1}, "unsupported placeholder $abc: use $1, $2, ... or ?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(db_->select(c.query, c.values, RowMode::Object)), c.error) << c.query;
  }
}

TEST_F(ConnectionTest, ValuesRoundTripWithTheirTypes) {
  exec("CREATE TABLE v (n, i INTEGER, r REAL, t TEXT, j TEXT, b BLOB)");
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. The object is
  // stored as its compact JSON text.
  exec("INSERT INTO v VALUES ($1, $2, $3, $4, $5, x'00ff10')",
       {nullptr, 9007199254740993LL, 2.5, "Café ✓ \"q\"", Json{{"style_id", "clean-up"}}});
  // SQLite has no boolean type, so true and false come back as 1 and 0.
  exec("INSERT INTO v (n, i) VALUES ($1, $2)", {true, false});
  const Json got = rows("SELECT n, i, r, t, j, b FROM v ORDER BY rowid");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0]["n"].is_null());
  EXPECT_EQ(got[0]["i"].get<std::int64_t>(), 9007199254740993LL);  // 64-bit integers are not squeezed through a double
  EXPECT_DOUBLE_EQ(got[0]["r"].get<double>(), 2.5);
  EXPECT_EQ(got[0]["t"], "Café ✓ \"q\"");
  EXPECT_EQ(got[0]["j"], R"({"style_id":"clean-up"})");
  // A blob is returned as a list of byte values: 00, ff and 10 in hex are 0, 255 and 16.
  EXPECT_EQ(got[0]["b"], Json::array({0, 255, 16}));
  EXPECT_EQ(got[1]["n"], 1);
  EXPECT_EQ(got[1]["i"], 0);
}

TEST_F(ConnectionTest, RepeatedColumnNamesLoseNothing) {
  exec("CREATE TABLE a (id TEXT, title TEXT)");
  exec("CREATE TABLE b (id TEXT, a_id TEXT)");
  exec("INSERT INTO a VALUES ('a1', 'first')");
  exec("INSERT INTO b VALUES ('b1', 'a1')");
  const char* join = "SELECT a.id, b.id, b.id AS \"id:1\", a.title, 1 FROM a JOIN b ON b.a_id = a.id";

  const Json objects = rows(join);
  ASSERT_EQ(objects.size(), 1u);
  // The second `id` would become `id:1`, but a later column really has that name, so it becomes
  // `id:2`. Comparing the dumped text checks the column order too.
  EXPECT_EQ(objects[0].dump(), R"({"id":"a1","id:2":"b1","id:1":"b1","title":"first","1":1})");

  const Json arrays = rows(join, Json::array(), RowMode::Array);
  // Array rows are addressed by position, so repeated names are left as they are.
  EXPECT_EQ(arrays["columns"], Json::parse(R"(["id","id","id:1","title","1"])"));
  EXPECT_EQ(arrays["rows"], Json::parse(R"([["a1","b1","b1","first",1]])"));

  EXPECT_EQ(rows("SELECT id FROM a WHERE 0", Json::array(), RowMode::Array).dump(), R"({"columns":["id"],"rows":[]})");
}

TEST(UniqueColumnNames, SuffixesNeverCollideWithRealNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(unique_column_names(V{"a", "b"}), (V{"a", "b"}));
  EXPECT_EQ(unique_column_names(V{"id", "id", "id"}), (V{"id", "id:1", "id:2"}));
  // The suffix depends on names further right: `id:1` is taken by the third column, so the second
  // gets `id:2`. All the names must be known before the first suffix is chosen.
  EXPECT_EQ(unique_column_names(V{"id", "id", "id:1"}), (V{"id", "id:2", "id:1"}));
  EXPECT_EQ(unique_column_names(V{"id:1", "id", "id"}), (V{"id:1", "id", "id:2"}));
}

TEST_F(ConnectionTest, ExecuteReportsItsOwnChangesAndTheLastRowid) {
  exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(exec("INSERT INTO t (v) VALUES ($1), ($2)", {"a", "b"}), (Json{{"rowsAffected", 2}, {"lastInsertId", 2}}));
  EXPECT_EQ(exec("UPDATE t SET v = 'c'")["rowsAffected"], 2);
  // A statement that changes no row must not repeat the count of the one before it.
  EXPECT_EQ(exec("CREATE TABLE u (x)")["rowsAffected"], 0);
  EXPECT_EQ(exec("UPDATE t SET v = 'd' WHERE id = 99")["rowsAffected"], 0);
  // RETURNING rows are stepped through, so the change happens in full.
  EXPECT_EQ(exec("DELETE FROM t WHERE id = 1 RETURNING id")["rowsAffected"], 1);
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t")[0]["n"], 1);
}

TEST_F(ConnectionTest, ErrorsCarrySqlitesMessageAndChangeNothing) {
  exec("CREATE TABLE t (id TEXT PRIMARY KEY)");
  exec("INSERT INTO t VALUES ('x')");
  EXPECT_EQ(error_of(db_->execute("INSERT INTO t VALUES ('x')", Json::array())),
            "error returned from database: (code: 1555) UNIQUE constraint failed: t.id");
  EXPECT_EQ(error_of(db_->select("SELEC 1", Json::array(), RowMode::Object)),
            "error returned from database: (code: 1) near \"SELEC\": syntax error");
  EXPECT_EQ(error_of(db_->select("SELECT * FROM nowhere", Json::array(), RowMode::Object)),
            "error returned from database: (code: 1) no such table: nowhere");
  // A second statement is never run behind the caller's back.
  EXPECT_EQ(error_of(db_->execute("DELETE FROM t; DROP TABLE t", Json::array())),
            "only one SQL statement may be run per call");
  // The row is still there, so the refusal comes before even the first of the two statements has
  // run.
  EXPECT_EQ(rows("SELECT count(*) AS n FROM t")[0]["n"], 1);
  // Blanks and comments after the statement are not a second one.
  exec("INSERT INTO t VALUES ('y');\n  -- done\n");
  EXPECT_EQ(error_of(db_->execute("  -- nothing\n", Json::array())), "no SQL statement given");
}

// SQLite by default leaves foreign keys unenforced, and the setting belongs to a connection, so
// the REFERENCES clause alone would not give these results.
TEST_F(ConnectionTest, ForeignKeysAreEnforcedAndCascade) {
  exec("CREATE TABLE p (id TEXT PRIMARY KEY)");
  exec("CREATE TABLE c (id TEXT PRIMARY KEY, p_id TEXT NOT NULL REFERENCES p(id) ON DELETE CASCADE)");
  EXPECT_EQ(error_of(db_->execute("INSERT INTO c VALUES ('c1', 'missing')", Json::array())),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  exec("INSERT INTO p VALUES ('p1')");
  exec("INSERT INTO c VALUES ('c1', 'p1')");
  exec("DELETE FROM p");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM c")[0]["n"], 0);
}

TEST_F(ConnectionTest, PageSqlCannotReachAnotherFile) {
  const auto other = dir_.path() / "other.db";
  const std::string attach_error = "error returned from database: (code: 23) not authorized";
  const std::string quoted = "'" + other.string() + "'";
  EXPECT_EQ(error_of(db_->execute("ATTACH " + quoted + " AS o", Json::array())), attach_error);
  // A bound or computed file name is refused too: the authorizer sees no literal and says no.
  EXPECT_EQ(error_of(db_->execute("ATTACH $1 AS o", {other.string()})), attach_error);
  EXPECT_EQ(error_of(db_->execute("ATTACH '' || " + quoted + " AS o", Json::array())), attach_error);
  EXPECT_EQ(error_of(db_->execute("VACUUM INTO " + quoted, Json::array())),
            "error returned from database: (code: 23) authorization denied");
  EXPECT_EQ(error_of(db_->execute("DETACH temp", Json::array())), attach_error);
  EXPECT_EQ(error_of(db_->select("SELECT load_extension('libc.so.6')", Json::array(), RowMode::Object)),
            "error returned from database: (code: 1) not authorized to use function: load_extension");
  EXPECT_EQ(error_of(db_->select("SELECT fts3_tokenizer('simple')", Json::array(), RowMode::Object)),
            "error returned from database: (code: 1) not authorized to use function: fts3_tokenizer");
  EXPECT_EQ(error_of(db_->execute("PRAGMA temp_store_directory = '" + dir_.path().string() + "'", Json::array())),
            attach_error);
  // VACUUM INTO creates its target, so a missing file shows that the refusal came before any
  // writing.
  EXPECT_FALSE(std::filesystem::exists(other));
  // Plain VACUUM only attaches a private temporary database and still works.
  exec("VACUUM");
}

TEST_F(ConnectionTest, Fts5WithDiacriticFoldingIsAvailable) {
  exec("CREATE VIRTUAL TABLE f USING fts5(entry_id UNINDEXED, body, tokenize = 'unicode61 remove_diacritics 2')");
  exec("INSERT INTO f VALUES ('e1', 'Meeting at the cafe in 2024')");
  // The query's é is folded like the indexed text, so `café*` finds `cafe`. The star makes each
  // term a prefix, and both terms have to match.
  const Json hit = rows("SELECT entry_id, snippet(f, -1, '', '', '…', 12) AS s FROM f WHERE f MATCH $1 ORDER BY rank",
                        {"café* 2024*"});
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0]["entry_id"], "e1");
}

TEST(ConnectionOpen, CreatesTheFileButNotItsFolder) {
  TempDir dir("marglets-sql");
  auto made = Connection::open(dir.path() / "new.db");
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "new.db"));
  // SQLite creates a missing file but no missing folder, so the caller has to make the folder
  // first. Code 14 is its failure to open.
  auto missing = Connection::open(dir.path() / "no" / "such" / "app.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "error returned from database: (code: 14) unable to open database file");
}

TEST(ConnectionOpen, AFileThatIsNoDatabaseFailsAtOnceAndStaysAsItWas) {
  TempDir dir("marglets-sql");
  const auto file = dir.path() / "app.db";
  const std::string text(4096, 'x');
  testing::write_all(file, text);
  // SQLite reads a file's header on first use rather than on opening it, so open has to touch the
  // content for the error to show here and not at the first query.
  auto opened = Connection::open(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "error returned from database: (code: 26) file is not a database");
  EXPECT_EQ(testing::read_all(file), text);
}

}  // namespace
}  // namespace marglets::shell::sql
