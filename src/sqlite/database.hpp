#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct sqlite3;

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

// One open SQLite connection (WAL journal, busy time-out). Not shared between threads at once.
class Connection {
 public:
  static std::expected<Connection, SqlError> open(const std::filesystem::path& file);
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

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// A small pool of connections to one database file, shared by handle (std::shared_ptr).
// Every call borrows a connection for the length of the statement.
class Pool {
 public:
  static constexpr std::size_t kDefaultSize = 5;
  static std::expected<std::shared_ptr<Pool>, SqlError> open(const std::filesystem::path& file,
                                                            std::size_t size = kDefaultSize);

  std::expected<std::vector<json>, SqlError> select(std::string_view query, const std::vector<json>& values = {});
  std::expected<ExecResult, SqlError> execute(std::string_view query, const std::vector<json>& values = {});
  // Runs fn with one connection held for its whole length.
  template <class F>
  auto with_connection(F&& fn) {
    Lease l(*this);
    return fn(*l.conn);
  }
  const std::filesystem::path& file() const { return file_; }

  Pool(std::filesystem::path file, std::size_t size, Connection first);

 private:
  struct Lease {
    explicit Lease(Pool& p);
    ~Lease();
    Pool& pool;
    std::unique_ptr<Connection> conn;
  };
  std::filesystem::path file_;
  std::size_t size_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t opened_ = 0;
};

}  // namespace quillbox::sqlite
