#pragma once
// The page's SQL facility over SQLite. Commands (arguments are JSON objects):
//   load {db}                          -> the handle: the URL itself
//   execute {db, query, values?}       -> {"rowsAffected": n, "lastInsertId": n}
//   select {db, query, values?, rowMode?}
//       rowMode "object" (default)     -> [{column: value, ...}, ...] in select-list order; a repeated
//                                         column name gets ":1", ":2", ... (sql::unique_column_names)
//       rowMode "array"                -> {"columns": [name, ...], "rows": [[value, ...], ...]}
//   close {db?}                        -> true (without db: every database)
// `values` bind in order to `?` / `?N` / `$N` placeholders: null, booleans (0/1), integers, reals,
// texts; arrays and objects as their JSON text. Out: integers, reals, texts, null, blobs as byte arrays.
// One statement per call. Errors are one text, SQLite's own message included.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.h"

namespace marglets::shell {

// The only database the page may open: the URL the page is given for it and the file behind it.
struct SqlDatabase {
  std::string url;
  std::filesystem::path file;
};
using SqlDatabaseProvider = std::function<Result<SqlDatabase>(const AppHandle&)>;

// `database` is asked on every load, so the answer follows the user data folder as it is then.
std::unique_ptr<Plugin> sql_plugin(SqlDatabaseProvider database);

}  // namespace marglets::shell
