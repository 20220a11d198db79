/*
 * Runs single SQL statements against one SQLite file, turning JSON values into bound parameters
 * and result rows back into JSON. Opening sets the connection's limits and checks that the file
 * can be read before handing the connection out. Executing and selecting share one path: prepare
 * exactly one statement, bind the values, step to the end. SQLite failures come back as text read
 * from the connection. Nothing here locks and SQLite's own mutex is off, so a connection must
 * serve one thread at a time.
 */
#include "shell/plugins/sql/sqlite_connection.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "base/text.h"

namespace marglets::shell::sql {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Reads the connection's most recent error, so call it before another SQLite call on the same
// handle replaces that error.
std::string db_error(sqlite3* db) {
  return fmt::format("error returned from database: (code: {}) {}", sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// Keeps page SQL inside the opened file: no other file attached (a literal '' names a private
// temporary database, which plain VACUUM needs), none detached, no extension loaded, and no
// process-wide folder for SQLite's own files redirected.
int authorize(void*, int action, const char* a, const char* b, const char*, const char*) {
  switch (action) {
    case SQLITE_ATTACH:
      // A file name that is not a plain literal, such as a bound parameter, reaches the authorizer
      // as null and is denied too.
      return a != nullptr && *a == '\0' ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (a != nullptr && (text::iequals(a, "temp_store_directory") || text::iequals(a, "data_store_directory"))) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (b != nullptr && (text::iequals(b, "load_extension") || text::iequals(b, "fts3_tokenizer"))) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The value index a placeholder takes: `?` its own position, `?N` and `$N` the number N.
Result<std::size_t> placeholder_index(sqlite3_stmt* stmt, int position) {
  // SQLite numbers $N names by first appearance, not by N: in "a = $2 AND b = $1", position 1 is
  // named $2 and must take the second value. A position without a name is a plain ? or a number
  // skipped below a ?N.
  const char* name = sqlite3_bind_parameter_name(stmt, position);
  if (name == nullptr) return static_cast<std::size_t>(position);
  const std::string_view text(name);
  if (text.size() > 1 && (text[0] == '?' || text[0] == '$')) {
    std::size_t n = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + 1, end, n);
    // Everything after the sign must be a number from 1 up, so $0, $1a and $name all end in the
    // error below.
    if (ec == std::errc() && ptr == end && n > 0) return n;
  }
  return fail(fmt::format("unsupported placeholder {}: use $1, $2, ... or ?", text));
}

// Binds one JSON value at a position counted from 1. SQLITE_TRANSIENT makes SQLite copy the bytes
// during the call; the JSON text built for arrays and objects needs this, as it is gone before the
// statement runs.
Result<void> bind_value(sqlite3* db, sqlite3_stmt* stmt, int position, const Json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      rc = sqlite3_bind_null(stmt, position);
      break;
    case Json::value_t::boolean:
      rc = sqlite3_bind_int(stmt, position, v.get<bool>() ? 1 : 0);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(stmt, position, v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      // SQLite integers are signed 64-bit, so a larger value is bound as a real and loses
      // precision: 9223372036854775807 stays exact, 18446744073709551615 becomes about
      // 1.8446744073709552e19.
      rc = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? sqlite3_bind_int64(stmt, position, static_cast<std::int64_t>(u))
               : sqlite3_bind_double(stmt, position, static_cast<double>(u));
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(stmt, position, v.get<double>());
      break;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(stmt, position, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case Json::value_t::binary: {
      const auto& bytes = v.get_binary();
      rc = sqlite3_bind_blob64(stmt, position, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      break;
    }
    case Json::value_t::array:
    case Json::value_t::object: {
      // Structured values are stored as their JSON text, as the JSON columns expect.
      const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      rc = sqlite3_bind_text64(stmt, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  if (rc != SQLITE_OK) return fail(db_error(db));
  return {};
}

// Gives each position its value and checks that the list is long enough and not too long. With ?3
// alone SQLite counts three positions, the first two unnamed, so three values are required. A $1
// used twice is one position and takes one value.
Result<void> bind_all(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  const std::size_t given = values.is_array() ? values.size() : 0;
  const int count = sqlite3_bind_parameter_count(stmt);
  std::size_t highest = 0;
  for (int position = 1; position <= count; ++position) {
    // Unnamed positions (a plain `?`, or a gap below a `?N`) take the value of their own number,
    // which is SQLite's own numbering.
    const std::size_t index = MARGLETS_TRY(placeholder_index(stmt, position));
    if (index > given) {
      return fail(fmt::format("missing value for placeholder {} ({} values given)",
                              sqlite3_bind_parameter_name(stmt, position) != nullptr
                                  ? std::string(sqlite3_bind_parameter_name(stmt, position))
                                  : fmt::format("?{}", position),
                              given));
    }
    MARGLETS_TRY(bind_value(db, stmt, position, values[index - 1]));
    if (index > highest) highest = index;
  }
  // Three values for $1 and $2 leave the highest number at 2 and are refused. The number counts,
  // not how many placeholders there are: $2 alone needs two values.
  if (given > highest) return fail(fmt::format("{} values given for {} placeholders", given, highest));
  return {};
}

// Prepares the one statement of `query`; anything but blanks and comments after it is refused,
// so a caller can never run more than it meant to.
Result<Stmt> prepare_one(sqlite3* db, std::string_view query) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &raw, &tail) != SQLITE_OK) {
    return fail(db_error(db));
  }
  Stmt stmt(raw);
  const char* end = query.data() + query.size();
  // Compiling the rest shows whether it holds another statement. Blanks and comments compile to a
  // null statement, so "SELECT 1; -- done" passes, while "SELECT 1; SELECT 2" is refused, as is a
  // rest that does not compile.
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, nullptr);
    const bool more = rc != SQLITE_OK || extra != nullptr;
    sqlite3_finalize(extra);
    if (more) return fail("only one SQL statement may be run per call");
  }
  if (!stmt) return fail("no SQL statement given");
  return stmt;
}

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, column);
      // JSON has no infinity, so a real that overflowed, such as 9e999, is returned as null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      // The text is fetched before its length, because the fetch may convert the value and change
      // its byte count. Using the length keeps embedded zero bytes.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      Json out = Json::array();
      for (std::size_t i = 0; i < size; ++i) out.push_back(bytes[i]);
      return out;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// Keeps the first use of a name and numbers the repeats, skipping suffixes that a real column
// already has: id, id, id:1 becomes id, id:2, id:1. The result has the length and order of the
// input, so callers can index it by column.
std::vector<std::string> unique_column_names(const std::vector<std::string>& names) {
  std::unordered_set<std::string> taken(names.begin(), names.end());
  std::unordered_set<std::string> emitted;
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    std::string key = name;
    if (emitted.contains(key)) {
      for (std::size_t k = 1;; ++k) {
        key = fmt::format("{}:{}", name, k);
        if (!taken.contains(key) && !emitted.contains(key)) break;
      }
      taken.insert(key);
    }
    emitted.insert(key);
    out.push_back(std::move(key));
  }
  return out;
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // The plugin serialises each connection itself; SQLite's own per-call mutex would be redundant.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and it must still be closed. Wrapping
  // it first leaves that to the destructor, which runs after the error text has been read.
  std::unique_ptr<Connection> conn(new Connection(db));
  if (rc != SQLITE_OK) {
    if (db == nullptr) return fail("error returned from database: out of memory");
    return fail(db_error(db));
  }
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Foreign key enforcement is a setting of the connection and is not stored in the file, so it is
  // switched on at each open.
  if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(db_error(db));
  // SQLite reads the file only at the first statement: a file that is no database fails here, at the
  // load, rather than at every later query.
  if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(db_error(db));
  }
  sqlite3_set_authorizer(db, authorize, nullptr);
  return conn;
}

Connection::~Connection() {
  sqlite3_close_v2(db_);
}

Result<Json> Connection::execute(std::string_view query, const Json& values) {
  Stmt stmt = MARGLETS_TRY(prepare_one(db_, query));
  MARGLETS_TRY(bind_all(db_, stmt.get(), values));
  const auto before = sqlite3_total_changes64(db_);
  int rc;
  // A statement run here may yield rows, as INSERT with RETURNING does; they are dropped, and
  // stepping goes on until it has finished.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return fail(db_error(db_));
  // changes() keeps the count of the last data change, so a statement that changed nothing
  // (CREATE, a no-op UPDATE) must not report the one before it.
  const auto affected = sqlite3_total_changes64(db_) == before ? 0 : sqlite3_changes64(db_);
  // The insert id belongs to the connection, not to this statement: after an UPDATE it still names
  // an earlier insert, or is 0 if there was none.
  return Json{{"rowsAffected", static_cast<std::int64_t>(affected)},
              {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_))}};
}

Result<Json> Connection::select(std::string_view query, const Json& values, RowMode mode) {
  Stmt stmt = MARGLETS_TRY(prepare_one(db_, query));
  MARGLETS_TRY(bind_all(db_, stmt.get(), values));
  const int columns = sqlite3_column_count(stmt.get());
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt.get(), c);
    names.emplace_back(name != nullptr ? name : "");
  }
  Json rows = Json::array();
  // Object rows are keyed by name, so a repeated name would overwrite the earlier column. Array
  // rows go by position and keep the names as they are, repeats included.
  const std::vector<std::string> keys = mode == RowMode::Object ? unique_column_names(names) : names;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    if (mode == RowMode::Object) {
      Json row = Json::object();
      for (int c = 0; c < columns; ++c) row[keys[static_cast<std::size_t>(c)]] = column_value(stmt.get(), c);
      rows.push_back(std::move(row));
    } else {
      Json row = Json::array();
      for (int c = 0; c < columns; ++c) row.push_back(column_value(stmt.get(), c));
      rows.push_back(std::move(row));
    }
  }
  // An error part way discards the rows collected so far, so the caller gets a full result or an
  // error.
  if (rc != SQLITE_DONE) return fail(db_error(db_));
  if (mode == RowMode::Object) return rows;
  return Json{{"columns", std::move(names)}, {"rows", std::move(rows)}};
}

}  // namespace marglets::shell::sql
