#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillbox::sqlite {

using json = nlohmann::json;

struct SqlError {
  int code = 0;  // SQLite result code, 0 for our own refusals
  std::string message;
};
std::string debug_text(const SqlError& e);

// What an execute did: rows changed by the statement and the connection's last row id.
struct ExecResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// The history's statements take milliseconds; ten seconds ends a runaway page statement (an
// unbounded recursive query) long before a user gives up, and never a real one.
inline constexpr std::chrono::milliseconds kPageStatementDeadline{10'000};

// What the connections that serve the page may do: read and write the rows of `tables` in the
// main database, nothing else (no other file, no schema change, no setting, no transaction
// left open), each statement ended when it runs past the deadline. Shared by a pool's
// connections.
class PageRules {
 public:
  explicit PageRules(std::vector<std::string> tables);
  bool has_table(std::string_view name) const { return tables_.contains(name); }
  std::chrono::milliseconds deadline() const { return std::chrono::milliseconds(deadline_ms_.load()); }
  // Suites shorten the deadline; the program keeps kPageStatementDeadline.
  void set_deadline_for_testing(std::chrono::milliseconds d) { deadline_ms_.store(d.count()); }

 private:
  std::set<std::string, std::less<>> tables_;
  std::atomic<std::chrono::milliseconds::rep> deadline_ms_{kPageStatementDeadline.count()};
};

// One open SQLite connection (WAL journal, busy time-out). Not shared between threads at once.
class Connection {
 public:
  static std::expected<Connection, SqlError> open(const std::filesystem::path& file);
  // An existing file opened to be read before it is migrated: no setting of it is changed
  // (its journal mode stays as it is) and a missing file is not created.
  static std::expected<Connection, SqlError> inspect(const std::filesystem::path& file);
  // A connection for the page's statements, held to `rules`.
  static std::expected<Connection, SqlError> open_for_page(const std::filesystem::path& file,
                                                           std::shared_ptr<const PageRules> rules);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  ~Connection();

  // One statement with positional "?" parameters bound from JSON values (null, bool, number,
  // string; arrays and objects as their JSON text). Rows come back as objects by column name.
  std::expected<std::vector<json>, SqlError> select(std::string_view query, const std::vector<json>& values);
  std::expected<ExecResult, SqlError> execute(std::string_view query, const std::vector<json>& values);
  // Several statements without parameters (migration texts).
  std::expected<void, SqlError> execute_script(const std::string& sql);
  // The same, answering the tables of the main database whose rows the script drops: tables
  // it drops and tables it deletes from, as SQLite's authorizer reports them. Not for a page
  // connection, which has an authorizer of its own.
  std::expected<std::set<std::string>, SqlError> execute_script_noting_losses(const std::string& sql);

 private:
  // Opened read-write with our busy time-out; `flags` adds to SQLite's open flags.
  static std::expected<Connection, SqlError> open_with(const std::filesystem::path& file, int flags);
  struct Guard;
  explicit Connection(sqlite3* db);
  // Readies a statement: the page guard reset, the query prepared into the caller's handle, the values bound.
  std::expected<void, SqlError> start(std::string_view query, const std::vector<json>& values, sqlite3_stmt*& stmt);
  SqlError error(int rc) const;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Guard> guard_;  // page connections only; its address is what SQLite calls back with
};

// A small pool of connections to one database file, shared by handle (std::shared_ptr).
// Every call borrows a connection for the length of the statement.
class Pool {
 public:
  static constexpr std::size_t kDefaultSize = 5;
  static std::expected<std::shared_ptr<Pool>, SqlError> open(const std::filesystem::path& file,
                                                             std::size_t size = kDefaultSize);
  // A pool whose connections serve the page (Connection::open_for_page).
  static std::expected<std::shared_ptr<Pool>, SqlError> open_for_page(const std::filesystem::path& file,
                                                                      std::size_t size,
                                                                      std::shared_ptr<PageRules> rules);

  std::expected<std::vector<json>, SqlError> select(std::string_view query, const std::vector<json>& values = {});
  std::expected<ExecResult, SqlError> execute(std::string_view query, const std::vector<json>& values = {});
  // Runs fn with one connection held for its whole length.
  template <class F>
  auto with_connection(F&& fn) {
    Lease l(*this);
    return fn(*l.conn);
  }
  const std::filesystem::path& file() const { return file_; }
  // The rules of a page pool; null for the engine's.
  const std::shared_ptr<PageRules>& page_rules() const { return rules_; }
  // Connections lent out right now.
  std::size_t in_use() const;

  Pool(std::filesystem::path file, std::size_t size, Connection first, std::shared_ptr<PageRules> rules = nullptr);

 private:
  struct Lease {
    explicit Lease(Pool& p);
    ~Lease();
    Pool& pool;
    std::unique_ptr<Connection> conn;
  };
  std::expected<Connection, SqlError> connect() const;
  std::filesystem::path file_;
  std::size_t size_;
  std::shared_ptr<PageRules> rules_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t opened_ = 0;
};

}  // namespace quillbox::sqlite
