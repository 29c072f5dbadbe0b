#include "sqlite/sql_plugin.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "sqlite/registry.hpp"

namespace quillbox::sqlite {
namespace {

using shell::json;

// The page's statements run one after another per screen; a few connections let overlapping
// screens read at once, and any further statement waits for one of them, never for the engine's.
constexpr std::size_t kPagePoolSize = 4;

// What the page may reach in a database: the history's tables in the history, nothing elsewhere.
std::vector<std::string> page_tables(const std::string& url) {
  // With an empty list PageRules knows no table, so a database other than the history is open but
  // has no rows the page may reach.
  return url == kHistoryDb ? history_tables() : std::vector<std::string>{};
}

class SqlPlugin : public shell::Plugin {
 public:
  SqlPlugin(MigrationMap migrations, std::vector<std::string> preload)
      : migrations_(std::move(migrations)), preload_(std::move(preload)) {}

  std::string name() const override { return "sql"; }

  void setup(shell::AppHandle& app) override {
    auto& dbs = app.states().manage<DbInstances>();
    for (const auto& url : preload_) {
      auto file = database_file(app, url);
      if (file.empty()) throw std::runtime_error(fmt::format("unsupported database URL {}", url));
      std::error_code ec;
      std::filesystem::create_directories(file.parent_path(), ec);
      auto it = migrations_.find(url);
      // Looked at before the pool's own settings (the journal mode) touch the file, so a
      // refused history stays byte for byte as it was.
      if (it != migrations_.end() && std::filesystem::exists(file, ec)) {
        // A file that cannot be read here is refused below, by the open or the migrations.
        auto seen = Connection::inspect(file);
        auto lost = seen ? lost_record(*seen, it->second) : std::nullopt;
        if (lost && *lost)
          throw std::runtime_error(fmt::format("the history database {} is damaged: {}", file.string(), **lost));
      }
      auto pool = Pool::open(file);
      if (!pool) throw std::runtime_error(fmt::format("cannot open database {}: {}", url, pool.error().message));
      if (it != migrations_.end()) {
        auto migrated = (*pool)->with_connection([&](Connection& c) { return apply_migrations(c, it->second); });
        if (!migrated) throw std::runtime_error(fmt::format("migrating database {} failed: {}", url, migrated.error()));
      }
      auto page = Pool::open_for_page(file, kPagePoolSize, std::make_shared<PageRules>(page_tables(url)));
      if (!page) throw std::runtime_error(fmt::format("cannot open database {}: {}", url, page.error().message));
      dbs.insert(url, *pool, *page);
    }
  }

  void handle(shell::AppHandle& app, std::string_view command, const json& args, const shell::CallScopes&,
              shell::Responder respond) override {
    try {
      // Passed on by reference, so the responder is still there for the catch below.
      run(app, command, args, respond);
    } catch (const std::exception& e) {
      // Every call gets its one answer, also when something unforeseen fails.
      respond(std::unexpected(json(std::string("sql command failed: ") + e.what())));
    }
  }

 private:
  void run(shell::AppHandle& app, std::string_view command, const json& args, const shell::Responder& respond) {
    if (command == "load" || command == "close") {
      respond(std::unexpected(json(fmt::format("sql.{} is not allowed: databases are opened at start", command))));
      return;
    }
    if (command != "select" && command != "execute") {
      respond(std::unexpected(json(fmt::format("unknown sql command {}", command))));
      return;
    }
    if (!args.is_object() || !args.contains("db") || !args["db"].is_string()) {
      respond(std::unexpected(json("invalid args `db` for sql command: expected a string")));
      return;
    }
    if (!args.contains("query") || !args["query"].is_string()) {
      respond(std::unexpected(json("invalid args `query` for sql command: expected a string")));
      return;
    }
    std::vector<nlohmann::json> values;
    // Missing and null values both mean no parameters; anything else must be an array, whose order
    // is the order of the "?" marks.
    if (args.contains("values") && !args["values"].is_null()) {
      if (!args["values"].is_array()) {
        respond(std::unexpected(json("invalid args `values` for sql command: expected an array")));
        return;
      }
      values.assign(args["values"].begin(), args["values"].end());
    }
    // Refers into args without a copy, which holds because the statement runs to its end before
    // this call returns.
    const auto& db = args["db"].get_ref<const std::string&>();
    auto* dbs = app.states().try_get<DbInstances>();
    // The page's pool, never the engine's: this choice is what puts the query under PageRules. A
    // missing registry and an unknown URL get the same answer.
    auto pool = dbs ? dbs->find_for_page(db) : nullptr;
    if (!pool) {
      respond(std::unexpected(json(fmt::format("database {} is not loaded", db))));
      return;
    }
    const auto& query = args["query"].get_ref<const std::string&>();
    if (command == "select") {
      auto rows = pool->select(query, values);
      if (!rows) return respond(std::unexpected(json(rows.error().message)));
      respond(json(nlohmann::json(std::move(*rows))));
    } else {
      auto r = pool->execute(query, values);
      if (!r) return respond(std::unexpected(json(r.error().message)));
      // The answer is a pair by position, rows changed first: an insert of one row that gets id 42
      // answers [1, 42].
      json answer = json::array();
      answer.push_back(r->rows_affected);
      answer.push_back(r->last_insert_id);
      respond(std::move(answer));
    }
  }

  MigrationMap migrations_;
  std::vector<std::string> preload_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_sql_plugin(MigrationMap migrations, std::vector<std::string> preload) {
  return std::make_unique<SqlPlugin>(std::move(migrations), std::move(preload));
}

}  // namespace quillbox::sqlite
