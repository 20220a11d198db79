#pragma once
// One SQLite database connection with the SQL plugin's binding rules and answer shapes.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

struct sqlite3;

namespace marglets::shell::sql {

// How select answers its rows.
enum class RowMode {
  // [{name: value, ...}, ...]: keys in select-list order; a repeated name gets ":1", ":2", ... (see
  // unique_column_names).
  Object,
  // {"columns": [name, ...], "rows": [[value, ...], ...]}: nothing renamed, nothing reordered.
  Array,
};

// Not thread-safe: the plugin runs one statement at a time per connection.
class Connection {
 public:
  // Opens (creating when missing) the file, with foreign keys on and the authorizer that keeps
  // page SQL inside this one file.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement. Answers {"rowsAffected": n, "lastInsertId": n}.
  Result<Json> execute(std::string_view query, const Json& values);
  // One statement. Answers the rows in `mode`'s shape.
  Result<Json> select(std::string_view query, const Json& values, RowMode mode);

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Object keys for the columns: a name seen before becomes "<name>:<k>" with the smallest k >= 1 that
// no column of the row uses yet, so the keys stay distinct and a suffix never hides a real name.
std::vector<std::string> unique_column_names(const std::vector<std::string>& names);

}  // namespace marglets::shell::sql
