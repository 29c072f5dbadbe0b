/*
 * Runs single parameterized SQL statements over SQLite and turns rows and failures into JSON
 * values and SqlError results. A statement goes through start, which resets the page guard,
 * prepares the query and binds the values; select or execute then steps it to the end. Page
 * connections also carry a Guard, whose callbacks SQLite invokes while preparing and stepping, and
 * which leaves its reason behind for Connection::error to report. Pool lends connections to
 * threads through Lease, keeping idle_ and opened_ under one mutex and opening further connections
 * only when none is idle.
 */
#include "sqlite/database.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace quillbox::sqlite {
namespace {

// How long SQLite keeps retrying on a locked database before a call fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Owns a prepared statement.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  // Finalizing null does nothing, so a Stmt whose prepare failed can be destroyed like any other.
  ~Stmt() { sqlite3_finalize(s); }
};

// sqlite3_errmsg describes the latest call on the handle, so this has to run before anything else
// uses db. Without a handle only the generic text for rc is available.
SqlError error_of(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return SqlError{rc, fmt::format("({}) {}", rc, msg ? msg : sqlite3_errstr(rc))};
}

// Accepts whitespace and semicolons only: " ;\n" passes, while any other character, even one that
// starts a comment, counts as further text. A null tail is blank.
bool only_blank(const char* tail) {
  for (const char* p = tail; p && *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)) && *p != ';') return false;
  return true;
}

// Fills the parameters of a freshly prepared statement in order. A count mismatch is refused up
// front, because SQLite would otherwise treat an unbound parameter as NULL without complaint.
std::expected<void, SqlError> bind(sqlite3* db, sqlite3_stmt* s, const std::vector<json>& values) {
  int expected = sqlite3_bind_parameter_count(s);
  if (expected != static_cast<int>(values.size()))
    return std::unexpected(
        SqlError{SQLITE_RANGE, fmt::format("the statement takes {} parameters, {} given", expected, values.size())});
  for (int i = 0; i < expected; ++i) {
    const json& v = values[static_cast<std::size_t>(i)];
    // SQLite numbers parameters from 1, the vector from 0.
    int idx = i + 1;
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(s, idx);
    } else if (v.is_boolean()) {
      rc = sqlite3_bind_int64(s, idx, v.get<bool>() ? 1 : 0);
    } else if (v.is_number_unsigned()) {
      // The unsigned test has to precede is_number_integer, which is also true for unsigned
      // values; get<std::int64_t> would turn 2^63 into a negative number.
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        rc = sqlite3_bind_int64(s, idx, static_cast<sqlite3_int64>(u));
      } else {
        // SQLite stores such a literal as a REAL; that is only the same number when a double
        // holds it exactly (2^63 does, 2^64 - 1 does not).
        auto d = static_cast<double>(u);
        // The bound is tested first because casting a double of 2^64 or more back to uint64 is
        // undefined: 2^64 - 1 rounds up to 2^64 and stops there. 2^63 + 1 rounds down to 2^63,
        // survives the cast and is refused because it differs from u.
        if (d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) != u)
          return std::unexpected(SqlError{
              SQLITE_RANGE, fmt::format("value {} (parameter {}) is beyond the 64-bit integer range and no real "
                                        "number holds it exactly",
                                        u, idx)});
        rc = sqlite3_bind_double(s, idx, d);
      }
    } else if (v.is_number_integer()) {
      rc = sqlite3_bind_int64(s, idx, v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      rc = sqlite3_bind_double(s, idx, v.get<double>());
    } else if (v.is_string()) {
      const auto& str = v.get_ref<const std::string&>();
      // The length is passed explicitly, so text with a NUL inside is bound whole.
      rc = sqlite3_bind_text64(s, idx, str.data(), str.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      std::string text = v.dump();
      // SQLITE_TRANSIENT makes SQLite take its own copy, which is required here: text is gone at
      // the end of this branch, before the statement is stepped.
      rc = sqlite3_bind_text64(s, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  }
  return {};
}

// Compiles exactly one statement into stmt, which belongs to the caller even when an error is
// returned: in the more-than-one case it is already set and the caller's Stmt finalizes it.
std::expected<void, SqlError> prepare(sqlite3* db, std::string_view query, sqlite3_stmt*& stmt) {
  const char* tail = nullptr;
  // The size is given because a string_view need not end in NUL. On success tail points into
  // query, just behind the first statement.
  int rc = sqlite3_prepare_v2(db, query.data(), static_cast<int>(query.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(SqlError{rc, {}});  // the connection words it
  // SQLite reports success with a null statement for text that is empty or holds only comments.
  if (stmt == nullptr) return std::unexpected(SqlError{SQLITE_MISUSE, "the query holds no statement"});
  // Anything after the first statement would silently not run; refuse it instead.
  std::string rest(tail, static_cast<std::size_t>(query.data() + query.size() - tail));
  // only_blank reads up to a NUL, hence the copy in rest rather than the bare tail.
  if (!only_blank(rest.c_str()))
    return std::unexpected(SqlError{SQLITE_MISUSE, "the query holds more than one statement"});
  return {};
}

// Converts one column of the current row by its stored type. The result owns its data, since
// SQLite's pointers are valid only until the next step or finalize.
json column_value(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, so that the count belongs to the UTF-8 form
      // just returned.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    }
    case SQLITE_BLOB: {
      // An empty blob yields a null pointer, but its length is 0 and the loop never reads it.
      // Bytes 1 and 2 come back as the array [1,2]; bind would store that same array as the text
      // "[1,2]", not as a blob.
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s, i));
      json bytes = json::array();
      for (int k = 0, n = sqlite3_column_bytes(s, i); k < n; ++k) bytes.push_back(p[k]);
      return bytes;
    }
    default:
      return nullptr;
  }
}

// Checked every this many virtual-machine steps: often enough to stop within milliseconds of
// the deadline, rarely enough to cost nothing measurable.
constexpr int kProgressSteps = 1000;

// Pragmas that only answer, with no value given ("PRAGMA user_version"); with a value most of
// them are setters and refused.
constexpr std::array<std::string_view, 22> kQueryPragmas = {
    "application_id", "auto_vacuum",   "busy_timeout", "cache_size",   "collation_list", "compile_options",
    "data_version",   "database_list", "encoding",     "foreign_keys", "freelist_count", "function_list",
    "journal_mode",   "module_list",   "page_count",   "page_size",    "pragma_list",    "query_only",
    "schema_version", "synchronous",   "table_list",   "user_version"};
// Pragmas whose value only names what to look at (a table, an index, an error count).
constexpr std::array<std::string_view, 9> kLookupPragmas = {"foreign_key_check", "foreign_key_list", "index_info",
                                                            "index_list",        "index_xinfo",      "integrity_check",
                                                            "quick_check",       "table_info",       "table_xinfo"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const char* name) {
  if (name == nullptr) return false;
  std::string lower(name);
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (auto entry : list)
    if (entry == lower) return true;
  return false;
}

// Serves only the wording of a refusal. Adding or removing a case changes no permission, as
// authorize refuses all of these codes in its default branch.
std::string_view schema_change_name(int action) {
  switch (action) {
    case SQLITE_CREATE_INDEX:
      return "CREATE INDEX";
    case SQLITE_CREATE_TABLE:
      return "CREATE TABLE";
    case SQLITE_CREATE_TEMP_INDEX:
      return "CREATE TEMP INDEX";
    case SQLITE_CREATE_TEMP_TABLE:
      return "CREATE TEMP TABLE";
    case SQLITE_CREATE_TEMP_TRIGGER:
      return "CREATE TEMP TRIGGER";
    case SQLITE_CREATE_TEMP_VIEW:
      return "CREATE TEMP VIEW";
    case SQLITE_CREATE_TRIGGER:
      return "CREATE TRIGGER";
    case SQLITE_CREATE_VIEW:
      return "CREATE VIEW";
    case SQLITE_CREATE_VTABLE:
      return "CREATE VIRTUAL TABLE";
    case SQLITE_DROP_INDEX:
      return "DROP INDEX";
    case SQLITE_DROP_TABLE:
      return "DROP TABLE";
    case SQLITE_DROP_TEMP_INDEX:
      return "DROP TEMP INDEX";
    case SQLITE_DROP_TEMP_TABLE:
      return "DROP TEMP TABLE";
    case SQLITE_DROP_TEMP_TRIGGER:
      return "DROP TEMP TRIGGER";
    case SQLITE_DROP_TEMP_VIEW:
      return "DROP TEMP VIEW";
    case SQLITE_DROP_TRIGGER:
      return "DROP TRIGGER";
    case SQLITE_DROP_VIEW:
      return "DROP VIEW";
    case SQLITE_DROP_VTABLE:
      return "DROP VIRTUAL TABLE";
    case SQLITE_ALTER_TABLE:
      return "ALTER TABLE";
    case SQLITE_REINDEX:
      return "REINDEX";
    case SQLITE_ANALYZE:
      return "ANALYZE";
    default:
      return "this statement";
  }
}

// Authorizer arguments may be null, and building a string_view from a null pointer is undefined.
std::string_view or_empty(const char* s) { return s != nullptr ? std::string_view(s) : std::string_view(); }

}  // namespace

// What a page connection's callbacks need: its rules, the running statement's deadline and
// why the last one was stopped.
struct Connection::Guard {
  std::shared_ptr<const PageRules> rules;
  // The deadline is kept twice: deadline_at is what progress compares with the clock, deadline is
  // the length quoted in the error message.
  std::chrono::steady_clock::time_point deadline_at{};
  std::chrono::milliseconds deadline{};
  bool stepping = false;  // the authorizer is also asked while a statement runs (VACUUM's own ATTACH)
  bool timed_out = false;
  // Empty means that nothing was denied since the last start.
  std::string refused;

  // SQLite's own message would say only that the statement is not authorized, so the reason is
  // kept for Connection::error. A later denial replaces an earlier one.
  int deny(std::string why) {
    refused = std::move(why);
    return SQLITE_DENY;
  }

  static int authorize(void* self, int action, const char* a, const char* b, const char* db, const char*) {
    auto& g = *static_cast<Guard*>(self);
    switch (action) {
      case SQLITE_SELECT:
      case SQLITE_FUNCTION:
      case SQLITE_RECURSIVE:
        return SQLITE_OK;
      case SQLITE_READ:
        // No database: the columns of a subquery or a WITH clause, whose own sources are asked for.
        if (db == nullptr || (or_empty(db) == "main" && g.rules->has_table(or_empty(a)))) return SQLITE_OK;
        return g.deny(fmt::format("reading {} is not allowed, only the history's tables", or_empty(a)));
      case SQLITE_INSERT:
      case SQLITE_UPDATE:
      case SQLITE_DELETE:
        if (or_empty(db) == "main" && g.rules->has_table(or_empty(a))) return SQLITE_OK;
        return g.deny(fmt::format("writing to {} is not allowed, only the history's tables", or_empty(a)));
      case SQLITE_PRAGMA:
        if ((b == nullptr && listed(kQueryPragmas, a)) || listed(kLookupPragmas, a)) return SQLITE_OK;
        return g.deny(b == nullptr ? fmt::format("PRAGMA {} is not allowed", or_empty(a))
                                   : fmt::format("PRAGMA {} = {} is not allowed", or_empty(a), or_empty(b)));
      case SQLITE_ATTACH:
        // VACUUM attaches a temporary database while it runs, so an ATTACH seen during stepping is
        // reported as the VACUUM the caller wrote.
        return g.deny(g.stepping ? "VACUUM is not allowed" : "ATTACH is not allowed");
      case SQLITE_DETACH:
        return g.deny("DETACH is not allowed");
      case SQLITE_TRANSACTION:
      case SQLITE_SAVEPOINT:
        // A transaction left open on a pooled connection would hold the database from the engine.
        return g.deny(fmt::format("{} is not allowed: every statement runs by itself", or_empty(a)));
      default:
        return g.deny(
            fmt::format("{} is not allowed: the schema is not the window's to change", schema_change_name(action)));
    }
  }

  // Called by SQLite every kProgressSteps steps; a nonzero return interrupts the statement. The
  // flag lets Connection::error tell this stop apart from other failures.
  static int progress(void* self) {
    auto& g = *static_cast<Guard*>(self);
    if (std::chrono::steady_clock::now() < g.deadline_at) return 0;
    g.timed_out = true;
    return 1;  // SQLite ends the statement with SQLITE_INTERRUPT
  }
};

PageRules::PageRules(std::vector<std::string> tables) : tables_(tables.begin(), tables.end()) {}

std::string debug_text(const SqlError& e) { return e.message; }

Connection::Connection(sqlite3* db) : db_(db) {}

std::expected<Connection, SqlError> Connection::open_with(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  // FULLMUTEX makes SQLite serialize calls on the handle.
  int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Connection c(db);  // owns db even when opening failed
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return c;
}

std::expected<Connection, SqlError> Connection::open(const std::filesystem::path& file) {
  auto c = open_with(file, SQLITE_OPEN_CREATE);
  if (!c) return c;
  // WAL mode is stored in the file, but synchronous belongs to the connection, so it has to be set
  // on each one opened.
  if (auto r = c->execute_script("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !r)
    return std::unexpected(r.error());
  return c;
}

std::expected<Connection, SqlError> Connection::inspect(const std::filesystem::path& file) {
  return open_with(file, 0);
}

std::expected<Connection, SqlError> Connection::open_for_page(const std::filesystem::path& file,
                                                              std::shared_ptr<const PageRules> rules) {
  // Opening comes before the authorizer is installed, because open sets journal_mode and
  // synchronous, which authorize would refuse.
  auto c = open(file);
  if (!c) return c;
  // The guard lives on the heap so that its address, handed to SQLite below, stays the same when
  // the Connection is moved.
  c->guard_ = std::make_unique<Guard>();
  c->guard_->rules = std::move(rules);
  sqlite3_set_authorizer(c->db_, &Guard::authorize, c->guard_.get());
  sqlite3_progress_handler(c->db_, kProgressSteps, &Guard::progress, c->guard_.get());
  return c;
}

// The source is left with a null handle, which its destructor can close without effect.
Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)), guard_(std::move(o.guard_)) {}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The old handle is closed while its guard still exists, since SQLite holds a pointer to that
    // guard.
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    guard_ = std::move(o.guard_);
  }
  return *this;
}
// The handle goes before the guard it calls back into.
Connection::~Connection() { sqlite3_close_v2(db_); }

std::expected<void, SqlError> Connection::start(std::string_view query, const std::vector<json>& values,
                                                sqlite3_stmt*& stmt) {
  // The reset must precede prepare: the authorizer runs during compilation and may set refused,
  // and a reason left from an earlier statement would otherwise be reported for this one. The
  // deadline also runs from here, and changed rules apply from the next statement on.
  if (guard_) {
    guard_->deadline = guard_->rules->deadline();
    guard_->deadline_at = std::chrono::steady_clock::now() + guard_->deadline;
    guard_->stepping = false;
    guard_->timed_out = false;
    guard_->refused.clear();
  }
  // An empty message is prepare's sign that SQLite itself failed; error then picks the guard's
  // reason or SQLite's text.
  if (auto r = prepare(db_, query, stmt); !r)
    return std::unexpected(r.error().message.empty() ? error(r.error().code) : r.error());
  if (auto r = bind(db_, stmt, values); !r) return std::unexpected(r.error());
  // Set only after compilation, so an ATTACH written by the caller is still seen with stepping
  // false.
  if (guard_) guard_->stepping = true;
  return {};
}

// Picks the most telling cause: deadline first, then a refusal, and SQLite's own message last. The
// guard's state lasts until the next start, so it has to be asked before another statement begins.
SqlError Connection::error(int rc) const {
  if (guard_ && guard_->timed_out)
    return SqlError{SQLITE_INTERRUPT, fmt::format("({}) the statement ran longer than its deadline of {} ms and was "
                                                  "stopped",
                                                  SQLITE_INTERRUPT, guard_->deadline.count())};
  if (guard_ && !guard_->refused.empty())
    return SqlError{SQLITE_AUTH, fmt::format("({}) not allowed from the window: {}", SQLITE_AUTH, guard_->refused)};
  return error_of(db_, rc);
}

// Collects the whole result in memory; an error midway drops the rows read so far.
std::expected<std::vector<json>, SqlError> Connection::select(std::string_view query, const std::vector<json>& values) {
  Stmt st;
  if (auto r = start(query, values, st.s); !r) return std::unexpected(r.error());
  std::vector<json> rows;
  int n = sqlite3_column_count(st.s);
  for (;;) {
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(error(rc));
    json row = json::object();
    // Rows are keyed by column name, so a repeated name keeps its last value: "SELECT 1 AS a, 2 AS
    // a" gives {"a":2}. An alias keeps both.
    for (int i = 0; i < n; ++i) row[sqlite3_column_name(st.s, i)] = column_value(st.s, i);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<ExecResult, SqlError> Connection::execute(std::string_view query, const std::vector<json>& values) {
  Stmt st;
  if (auto r = start(query, values, st.s); !r) return std::unexpected(r.error());
  int rc;
  // Rows, such as those of a RETURNING clause, are stepped over and dropped; the statement must
  // reach SQLITE_DONE to count as finished.
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return std::unexpected(error(rc));
  ExecResult out;
  // SQLite keeps the count of the last INSERT, UPDATE or DELETE. Without the read-only test, a
  // SELECT run after an UPDATE of 3 rows would report 3.
  out.rows_affected = sqlite3_stmt_readonly(st.s) ? 0 : static_cast<std::uint64_t>(sqlite3_changes64(db_));
  // This is connection state too: a statement that inserts nothing reports the row id of an
  // earlier insert on the same connection, or 0.
  out.last_insert_id = sqlite3_last_insert_rowid(db_);
  return out;
}

// Execution stops at the first failing statement, and what earlier ones committed stays. It
// bypasses start, so no guard state is reset here.
std::expected<void, SqlError> Connection::execute_script(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    SqlError e{rc, fmt::format("({}) {}", rc, err ? err : sqlite3_errstr(rc))};
    // SQLite allocated err, so it is released with sqlite3_free, after its text has been copied
    // into e.
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

// Works from compilation, not from row counts: a DELETE that matches no row still adds its table.
// The callback allows every action, and the set keeps a table named twice once.
std::expected<std::set<std::string>, SqlError> Connection::execute_script_noting_losses(const std::string& sql) {
  std::set<std::string> lost;
  auto note = [](void* out, int action, const char* a, const char*, const char* db, const char*) {
    const bool drops = action == SQLITE_DROP_TABLE || action == SQLITE_DELETE;
    // SQLite's own tables change with every schema step; they hold no rows of ours.
    if (drops && a != nullptr && or_empty(db) == "main" && !std::string_view(a).starts_with("sqlite_"))
      static_cast<std::set<std::string>*>(out)->insert(a);
    return SQLITE_OK;
  };
  sqlite3_set_authorizer(db_, note, &lost);
  auto ran = execute_script(sql);
  // Removed before either return, since the callback holds the address of the local set. It clears
  // whatever authorizer the connection had.
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  if (!ran) return std::unexpected(ran.error());
  return lost;
}

// A size of 0 becomes 1, as the pool always starts with the connection passed in, counted in
// opened_.
Pool::Pool(std::filesystem::path file, std::size_t size, Connection first, std::shared_ptr<PageRules> rules)
    : file_(std::move(file)), size_(size == 0 ? 1 : size), rules_(std::move(rules)) {
  idle_.push_back(std::make_unique<Connection>(std::move(first)));
  opened_ = 1;
}

std::expected<std::shared_ptr<Pool>, SqlError> Pool::open(const std::filesystem::path& file, std::size_t size) {
  // The first connection is opened here so that an unusable file is reported to the caller at
  // once; a failure inside Lease is only retried or waited out.
  auto first = Connection::open(file);
  if (!first) return std::unexpected(first.error());
  return std::make_shared<Pool>(file, size, std::move(*first));
}

std::expected<std::shared_ptr<Pool>, SqlError> Pool::open_for_page(const std::filesystem::path& file, std::size_t size,
                                                                   std::shared_ptr<PageRules> rules) {
  auto first = Connection::open_for_page(file, rules);
  if (!first) return std::unexpected(first.error());
  return std::make_shared<Pool>(file, size, std::move(*first), std::move(rules));
}

std::expected<Connection, SqlError> Pool::connect() const {
  return rules_ ? Connection::open_for_page(file_, rules_) : Connection::open(file_);
}

std::size_t Pool::in_use() const {
  std::lock_guard l(m_);
  // opened_ also counts a connection that a Lease is still opening, so that one shows as in use.
  return opened_ - idle_.size();
}

// Returns only with conn set, blocking as long as that takes. An idle connection is preferred, the
// most recently returned first; then the pool grows up to size_; then it waits.
Pool::Lease::Lease(Pool& p) : pool(p) {
  std::unique_lock l(p.m_);
  for (;;) {
    if (!p.idle_.empty()) {
      conn = std::move(p.idle_.back());
      p.idle_.pop_back();
      return;
    }
    if (p.opened_ < p.size_) {
      // The slot is claimed before unlocking, so threads opening at once cannot exceed size_: with
      // size_ 5 and opened_ 4, the first makes it 5 and the second waits.
      ++p.opened_;
      // Opening touches the file and may wait on a lock, so it runs without the mutex and others
      // can still return or borrow connections.
      l.unlock();
      auto c = p.connect();
      if (c) {
        conn = std::make_unique<Connection>(std::move(*c));
        return;
      }
      // Could not open one more: wait for a connection in use instead. The wait looks at
      // the idle list first, so a connection handed back while we were opening is not missed.
      l.lock();
      // Gives the claimed slot back, since no connection came of it.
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

// The connection is back in idle_ before the notification, so the woken thread finds it there. The
// pool must outlive its leases.
Pool::Lease::~Lease() {
  std::lock_guard l(pool.m_);
  pool.idle_.push_back(std::move(conn));
  pool.cv_.notify_one();
}

std::expected<std::vector<json>, SqlError> Pool::select(std::string_view query, const std::vector<json>& values) {
  return with_connection([&](Connection& c) { return c.select(query, values); });
}

std::expected<ExecResult, SqlError> Pool::execute(std::string_view query, const std::vector<json>& values) {
  // The affected count and row id are read inside execute, while the connection is still on loan,
  // so no other borrower's statement can come between.
  return with_connection([&](Connection& c) { return c.execute(query, values); });
}

}  // namespace quillbox::sqlite
