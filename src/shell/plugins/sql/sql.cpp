#include "shell/plugins/sql/sql.h"

#include <fmt/format.h>

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "shell/plugins/sql/sqlite_connection.h"

namespace marglets::shell {
namespace {

using sql::Connection;
using sql::RowMode;

// One loaded database. Its statements run one at a time, in the order they arrived, on one runtime
// task at a time, so a burst of page requests (a list read per entry) occupies a single worker
// instead of parking one blocked worker per request.
// Used from any thread: `mutex_` guards `queue_` and `draining_`; `conn_` is touched only by the
// one draining task.
class Database : public std::enable_shared_from_this<Database> {
 public:
  using Job = std::function<void(Connection&)>;
  explicit Database(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  void submit(Runtime& runtime, Job job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      if (draining_) return;
      draining_ = true;
    }
    runtime.spawn([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      Job job;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job(*conn_);
    }
  }

  std::mutex mutex_;
  std::deque<Job> queue_;
  bool draining_ = false;
  std::unique_ptr<Connection> conn_;
};

std::string not_loaded(std::string_view db) {
  return fmt::format("database {} not loaded", db);
}

Result<Json> optional_values(const InvokeRequest& req) {
  auto values = MARGLETS_TRY(args::optional<Json>(req, "values"));
  if (!values) return Json::array();
  if (!values->is_array()) return fail(args::invalid_args("values", req.command, "expected an array of values"));
  return std::move(*values);
}

// The loaded databases by URL. Shared with the tasks, which may outlive the plugin object in tests.
// Used from any thread: `mutex` guards `databases`.
struct Registry {
  SqlDatabaseProvider database;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Database>, std::less<>> databases;

  std::shared_ptr<Database> find(const std::string& url) {
    std::lock_guard lock(mutex);
    auto it = databases.find(url);
    return it == databases.end() ? nullptr : it->second;
  }

  Result<Json> load(const AppHandle& app, const std::string& url) {
    const SqlDatabase allowed = MARGLETS_TRY(database(app));
    // Only the application's own database: page SQL must not be pointed at any other file.
    if (url != allowed.url) {
      return fail(fmt::format("Refusing to load database {}: only the application database ({}) may be loaded", url,
                              allowed.url));
    }
    std::lock_guard lock(mutex);
    if (databases.contains(url)) return Json(url);
    auto conn = MARGLETS_TRY(Connection::open(allowed.file));
    databases.emplace(url, std::make_shared<Database>(std::move(conn)));
    return Json(url);
  }
};

class SqlPlugin final : public Plugin {
 public:
  explicit SqlPlugin(SqlDatabaseProvider database) : registry_(std::make_shared<Registry>()) {
    registry_->database = std::move(database);
  }

  std::string_view name() const override { return "sql"; }

  bool handle(const AppHandle& app, std::string_view command, InvokeRequest& req) override {
    if (command == "load") {
      auto url = args::required<std::string>(req, "db");
      if (!url) return reject(req, url.error());
      // Opening creates the file on disk: off the main thread.
      app.runtime().spawn([registry = registry_, app, url = std::move(*url), responder = req.responder] {
        responder->answer(registry->load(app, url));
      });
      return true;
    }
    if (command == "execute" || command == "select") {
      auto url = args::required<std::string>(req, "db");
      if (!url) return reject(req, url.error());
      auto query = args::required<std::string>(req, "query");
      if (!query) return reject(req, query.error());
      auto values = optional_values(req);
      if (!values) return reject(req, values.error());
      RowMode mode = RowMode::Object;
      if (command == "select") {
        auto row_mode = args::optional<std::string>(req, "rowMode");
        if (!row_mode) return reject(req, row_mode.error());
        if (row_mode->has_value() && **row_mode == "array")
          mode = RowMode::Array;
        else if (row_mode->has_value() && **row_mode != "object") {
          return reject(req, args::invalid_args("rowMode", req.command, "expected \"object\" or \"array\""));
        }
      }
      auto db = registry_->find(*url);
      if (!db) return reject(req, not_loaded(*url));
      const bool is_select = command == "select";
      db->submit(app.runtime(), [is_select, mode, query = std::move(*query), values = std::move(*values),
                                 responder = req.responder](Connection& conn) {
        responder->answer(is_select ? conn.select(query, values, mode) : conn.execute(query, values));
      });
      return true;
    }
    if (command == "close") {
      auto url = args::optional<std::string>(req, "db");
      if (!url) return reject(req, url.error());
      std::lock_guard lock(registry_->mutex);
      if (!url->has_value()) {
        registry_->databases.clear();
      } else if (registry_->databases.erase(**url) == 0) {
        return reject(req, not_loaded(**url));
      }
      // Work already queued keeps its database alive and finishes; the file closes after it.
      req.responder->resolve(true);
      return true;
    }
    return false;
  }

  void on_run_event(const AppHandle&, const RunEvent& event) override {
    if (event.kind != RunEventKind::Exit) return;
    std::lock_guard lock(registry_->mutex);
    registry_->databases.clear();
  }

 private:
  static bool reject(InvokeRequest& req, std::string text) {
    req.responder->reject(std::move(text));
    return true;
  }

  std::shared_ptr<Registry> registry_;
};

}  // namespace

std::unique_ptr<Plugin> sql_plugin(SqlDatabaseProvider database) {
  return std::make_unique<SqlPlugin>(std::move(database));
}

}  // namespace marglets::shell
