#include "sqlite/database.hpp"

#include <chrono>
#include <thread>

#include <sqlite3.h>

#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace quillbox::sqlite {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// Owns a prepared statement.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

SqlError error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqlError{rc, fmt::format("({}) {}", rc, msg ? msg : sqlite3_errstr(rc))};
}

bool only_blank(const char* tail) {
  for (const char* p = tail; p && *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  return true;
}

std::expected<void, SqlError> bind(sqlite3* db, sqlite3_stmt* s, const std::vector<json>& values) {
  int expected = sqlite3_bind_parameter_count(s);
  if (expected != static_cast<int>(values.size()))
    return std::unexpected(
        SqlError{SQLITE_RANGE, fmt::format("the statement takes {} parameters, {} given", expected, values.size())});
  for (int i = 0; i < expected; ++i) {
    const json& v = values[static_cast<std::size_t>(i)];
    int idx = i + 1;
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(s, idx);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int64(s, idx, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_unsigned()) {
      rc = sqlite3_bind_int64(s, idx, static_cast<sqlite3_int64>(v.get<std::uint64_t>()));
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(s, idx, v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(s, idx, v.get<double>());
    } else if (v.is_string()) {
      const auto& str = v.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(s, idx, str.data(), str.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      std::string text = v.dump();
      rc = sqlite3_bind_text64(s, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  }
  return {};
}

std::expected<void, SqlError> prepare(sqlite3* db, std::string_view query, Stmt& st) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &st.s, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  if (st.s == nullptr) return std::unexpected(SqlError{SQLITE_MISUSE, "the query holds no statement"});
  // Anything after the first statement would silently not run; refuse it instead.
  std::string rest(tail, static_cast<std::size_t>(query.data() + query.size() - tail));
  if (!only_blank(rest.c_str())) return std::unexpected(SqlError{SQLITE_MISUSE, "the query holds more than one statement"});
  return {};
}

json column_value(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
      json bytes = json::array();
      for (int k = 0, n = sqlite3_column_bytes(s, i); k < n; ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

}  // namespace

std::string debug_text(const SqlError& e) { return e.message; }

std::expected<Connection, SqlError> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  Connection c(db);  // owns db even when opening failed
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (auto r = c.execute_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r)
    return std::unexpected(r.error());
  return c;
}

Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}
Connection::~Connection() { sqlite3_close_v2(db_); }

std::expected<std::vector<json>, SqlError> Connection::select(std::string_view query,
                                                             const std::vector<json>& values) {
  Stmt st;
  if (auto r = prepare(db_, query, st); !r) return std::unexpected(r.error());
  if (auto r = bind(db_, st.s, values); !r) return std::unexpected(r.error());
  std::vector<json> rows;
  int n = sqlite3_column_count(st.s);
  for (;;) {
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(error_of(db_, rc));
    json row = json::object();
    for (int i = 0; i < n; ++i) row[sqlite3_column_name(st.s, i)] = column_value(st.s, i);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<ExecResult, SqlError> Connection::execute(std::string_view query, const std::vector<json>& values) {
  Stmt st;
  if (auto r = prepare(db_, query, st); !r) return std::unexpected(r.error());
  if (auto r = bind(db_, st.s, values); !r) return std::unexpected(r.error());
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(error_of(db_, rc));
  ExecResult out;
  out.rows_affected = sqlite3_stmt_readonly(st.s) ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db_));
  out.last_insert_id = sqlite3_last_insert_rowid(db_);
  return out;
}

std::expected<void, SqlError> Connection::execute_script(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    SqlError e{rc, fmt::format("({}) {}", rc, err ? err : sqlite3_errstr(rc))};
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

Pool::Pool(std::filesystem::path file, std::size_t size, Connection first)
    : file_(std::move(file)), size_(size == 0 ? 1 : size) {
  idle_.push_back(std::make_unique<Connection>(std::move(first)));
  opened_ = 1;
}

std::expected<std::shared_ptr<Pool>, SqlError> Pool::open(const std::filesystem::path& file, std::size_t size) {
  auto first = Connection::open(file);
  if (!first) return std::unexpected(first.error());
  return std::make_shared<Pool>(file, size, std::move(*first));
}

Pool::Lease::Lease(Pool& p) : pool(p) {
  std::unique_lock l(p.m_);
  for (;;) {
    if (!p.idle_.empty()) {
      conn = std::move(p.idle_.back());
      p.idle_.pop_back();
      return;
    }
    if (p.opened_ < p.size_) {
      ++p.opened_;
      l.unlock();
      auto c = Connection::open(p.file_);
      if (c) {
        conn = std::make_unique<Connection>(std::move(*c));
        return;
      }
      // Could not open one more: wait for a connection in use instead. The wait looks at
      // the idle list first, so a connection handed back while we were opening is not missed.
      l.lock();
      --p.opened_;
      if (p.opened_ == 0) {
        // Nobody holds one that could come back: try to open again in a moment.
        l.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        l.lock();
        continue;
      }
      p.cv_.wait(l, [&] { return !p.idle_.empty(); });
      continue;
    }
    p.cv_.wait(l, [&] { return !p.idle_.empty() || p.opened_ < p.size_; });
  }
}

Pool::Lease::~Lease() {
  std::lock_guard l(pool.m_);
  pool.idle_.push_back(std::move(conn));
  pool.cv_.notify_one();
}

std::expected<std::vector<json>, SqlError> Pool::select(std::string_view query, const std::vector<json>& values) {
  return with_connection([&](Connection& c) { return c.select(query, values); });
}

std::expected<ExecResult, SqlError> Pool::execute(std::string_view query, const std::vector<json>& values) {
  return with_connection([&](Connection& c) { return c.execute(query, values); });
}

}  // namespace quillbox::sqlite
