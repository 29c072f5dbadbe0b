/*
 * Gives the download tests a real SQLite history in a temporary folder, with sample configurations
 * and documents. SetUp runs the SQL plugin with the program's migrations and then takes the pool
 * registered with the app, so tests read and write the same database as the code they test.
 * HeldLock blocks writes to that database from a second connection, and eventually waits for
 * writes that are finished in the background.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "domain/records.hpp"
#include "download/process/closing_writes.hpp"
#include "sqlite/database.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace quillbox::download::testing {

using nlohmann::json;
using quillbox::testing::EmittedEvent;
using quillbox::testing::TempDir;
using quillbox::testing::TestApp;

// Retry times short enough for a suite; a refused statement still waits out SQLite's busy
// time-out once.
inline constexpr RetryTimes kShortRetry{std::chrono::milliseconds(300), std::chrono::milliseconds(50)};

inline domain::Date ymd(int y, unsigned m, unsigned d) {
  return domain::Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// A history database opened by the real SQL plugin in a fresh configuration folder.
struct HistoryFixture : ::testing::Test {
  // The order matters: app is built from dir.path(), and members are destroyed in reverse, so the
  // pool and the app go before the folder does.
  TempDir dir;
  TestApp app{dir.path()};
  std::shared_ptr<sqlite::Pool> pool;

  void SetUp() override {
    auto plugin = sqlite::make_sql_plugin({{sqlite::kHistoryDb, sqlite::history_migrations()}});
    plugin->setup(app);
    pool = sqlite::resolve_connection(app);
    ASSERT_NE(pool, nullptr);
  }

  // A failing query is reported as a test failure and yields no rows, so check the size before
  // indexing where that may happen.
  std::vector<json> rows(const std::string& query, const std::vector<json>& values = {}) {
    auto r = pool->select(query, values);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r.value_or(std::vector<json>{});
  }
  // Reads the first column of the first row, so the query should select a single value. Without a
  // row it answers -1, which no count can equal.
  std::int64_t count(const std::string& query, const std::vector<json>& values = {}) {
    auto r = rows(query, values);
    return r.empty() ? -1 : r[0].begin()->get<std::int64_t>();
  }

  domain::DownloadConfig config(std::string destination = "") const {
    domain::DownloadConfig c;
    c.language = domain::Language::German;
    c.tenant_id = "tenant-1";
    c.tenant_name = "Acme: Rechnungen";
    c.range_from = ymd(2024, 1, 1);
    c.range_to = ymd(2024, 12, 31);
    c.destination = destination.empty() ? (dir.path() / "Archive").string() : destination;
    c.swidoc = domain::SwidocMode::Off;
    return c;
  }

  // The number is added to 100000000000 to keep twelve digits at the end of the uuid. Even numbers
  // have receiver, amount and currency; odd ones leave them unset to exercise NULL columns.
  static domain::Document document(int i, domain::DocumentKind kind = domain::DocumentKind::Receipt) {
    domain::Document d;
    d.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    d.kind = kind;
    d.date = ymd(2024, 3, 5);
    d.number = "R-" + std::to_string(i);
    d.remote_id = std::to_string(1000 + i);
    d.file_name = "2024-03-05_R-" + std::to_string(i) + ".pdf";
    if (i % 2 == 0) {
      d.receiver = "Muster AG";
      d.amount = 12.5f;
      d.currency = "CHF";
    }
    return d;
  }
  // Numbers run from first to first + n - 1, so documents(3, 10) gives 10, 11 and 12.
  static std::vector<domain::Document> documents(int n, int first = 0) {
    std::vector<domain::Document> out;
    for (int i = first; i < first + n; ++i) out.push_back(document(i));
    return out;
  }
};

// Another program holding the history's write lock (an open write transaction on a
// connection of its own) until release() or its end.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& file) : conn_(sqlite::Connection::open(file)) {
    EXPECT_TRUE(conn_.has_value());
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. Other connections can still read.
    held_ = conn_ && conn_->execute("BEGIN IMMEDIATE", {}).has_value();
    EXPECT_TRUE(held_) << "the write lock";
  }
  ~HeldLock() { release(); }
  void release() {
    if (held_) {
      EXPECT_TRUE(conn_->execute("COMMIT", {}).has_value());
    }
    // Makes a second call harmless, as when the destructor follows an explicit release.
    held_ = false;
  }

 private:
  std::expected<sqlite::Connection, sqlite::SqlError> conn_;
  bool held_ = false;
};

// Polls until pred holds or the time runs out; answers whether it held.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before the clock, so the condition is tried at least once and once more after the
    // last sleep.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline bool is_rfc3339_utc(const json& v) {
  // Accepts a fraction of 3, 6 or 9 digits or none, and only the offset +00:00; a time ending in Z
  // does not match.
  static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  return v.is_string() && std::regex_match(v.get<std::string>(), re);
}

inline std::vector<EmittedEvent> download_events(TestApp& app) {
  std::vector<EmittedEvent> out;
  for (auto& e : app.events())
    if (e.event.starts_with("download_")) out.push_back(e);
  return out;
}

}  // namespace quillbox::download::testing
