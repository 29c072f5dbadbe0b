/*
 * Checks which SQL a page may run through the plugin, and that the engine's own pool on the same
 * history file is not bound by those limits. In the fixture tests, call sends a statement as a
 * page would and waits for the reply, while the engine pool prepares the rows and inspects the
 * outcome past the page's rules. The tests go through allowed statements, refused ones, a query
 * that never ends and integers at the edge of 64 bits. The last test leaves the page aside and
 * runs check_history_schema on altered histories.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "sqlite/database.hpp"
#include "sqlite/history_schema.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace quillbox::sqlite {
namespace {

using shell::json;
using testing::TempDir;
using testing::TestApp;
using namespace std::chrono_literals;

// The SQL plugin over a real history file, with one download, one document and one message.
struct PageFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the pool, the plugin and the app are gone before
  // the folder with the database file is removed.
  TempDir dir;
  TestApp app{dir.path()};
  std::unique_ptr<shell::Plugin> plugin = make_sql_plugin({{kHistoryDb, history_migrations()}});
  std::shared_ptr<Pool> engine;

  // The rows go in through the engine, so they do not depend on what a page may write. The later
  // inserts rely on the fresh file giving the download id 1. A failed ASSERT here makes the test
  // framework skip the test body.
  void SetUp() override {
    plugin->setup(app);
    engine = resolve_connection(app);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(
        engine->execute("INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, "
                        "range_to, destination, language, swidoc) VALUES ('2024-01-01T00:00:00+00:00', 3, "
                        "'t', 'Acme', '2024-01-01', '2024-12-31', '/tmp/x', 4, 0)"));
    ASSERT_TRUE(
        engine->execute("INSERT INTO documents (uuid, download_id, kind, date, remote_id, file_name, number, "
                        "state) VALUES ('u1', 1, 2, '2024-02-01', 'r1', 'f.pdf', 'RE-1', 3)"));
    ASSERT_TRUE(
        engine->execute("INSERT INTO messages (download_id, document_uuid, instant, severity, code) VALUES "
                        "(1, 'u1', '2024-02-01T00:00:00+00:00', 2, 'download/fetch-failed')"));
  }

  // Turns the callback interface into a plain return value. The callback writes to a local, so the
  // plugin has to reply before handle returns; without a reply the caller gets the error "no
  // answer".
  shell::Reply call(const std::string& cmd, const std::string& query, json values = json::array()) {
    std::optional<shell::Reply> out;
    plugin->handle(app, cmd, {{"db", kHistoryDb}, {"query", query}, {"values", values}}, {},
                   [&](shell::Reply r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << "the plugin must answer exactly once";
    return out.value_or(std::unexpected(json("no answer")));
  }

  // The table name is joined into the text because SQL cannot bind an identifier. A failed query
  // gives -1, which differs from the 0 of an empty table.
  std::int64_t count(const std::string& table) {
    auto rows = engine->select("SELECT count(*) AS n FROM " + table);
    return rows ? (*rows)[0]["n"].get<std::int64_t>() : -1;
  }
};

TEST_F(PageFixture, EveryStatementOfTheHistoryScreensStillWorks) {
  // The cases run in this order on one database: the reads come first, while the fixture's rows
  // exist, then the deletes by id, then the deletes of whole tables.
  struct Case {
    const char* cmd;
    const char* query;
    json values;
  } cases[] = {
      {"select", "SELECT * FROM downloads ORDER BY started_at DESC", json::array()},
      {"select", "SELECT * FROM downloads WHERE id = ?", {1}},
      {"select", "SELECT * FROM documents WHERE download_id = ? ORDER BY date DESC", {1}},
      {"select", "SELECT * FROM messages WHERE download_id = ? ORDER BY instant DESC", {1}},
      // Other reads and row changes of the history stay open too.
      {"select",
       "SELECT d.id, count(m.id) AS n FROM downloads d LEFT JOIN messages m ON m.download_id = d.id "
       "GROUP BY d.id",
       json::array()},
      {"select",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT sum(i) AS s FROM n",
       json::array()},
      {"select", "SELECT * FROM (SELECT id FROM downloads) AS s", json::array()},
      {"select", "PRAGMA user_version", json::array()},
      {"select", "PRAGMA table_info(downloads)", json::array()},
      {"execute", "UPDATE documents SET state = 2 WHERE uuid = ?", {"u1"}},
      {"execute", "DELETE FROM documents WHERE download_id = ?", {1}},
      {"execute", "DELETE FROM messages WHERE download_id = ?", {1}},
      {"execute", "DELETE FROM downloads WHERE id = ?", {1}},
      {"execute", "DELETE FROM documents", json::array()},
      {"execute", "DELETE FROM messages", json::array()},
      {"execute", "DELETE FROM downloads", json::array()},
  };
  for (const auto& c : cases) {
    auto r = call(c.cmd, c.query, c.values);
    EXPECT_TRUE(r.has_value()) << c.query << ": " << (r ? "" : r.error().dump());
  }
  // The statements must have reached the real tables and not merely have been answered without an
  // error, so nothing may be left in them.
  EXPECT_EQ(count("downloads") + count("documents") + count("messages"), 0);
}

TEST_F(PageFixture, FilesSchemaSettingsAndTransactionsAreRefusedWithAClearErrorAndNothingChanges) {
  const std::string attached = (dir.path() / "attached.db").string();
  const std::string copy = (dir.path() / "copy.db").string();
  const char* cases[] = {
      "ATTACH DATABASE '__ATTACH__' AS x",
      "VACUUM INTO '__COPY__'",
      "VACUUM",
      "DETACH DATABASE main",
      "PRAGMA writable_schema = 1",
      "PRAGMA writable_schema",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA user_version = 7",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      "DROP TABLE downloads",
      "DROP INDEX ix_documents_download_id",
      "ALTER TABLE documents DROP COLUMN remote_id",
      "ALTER TABLE downloads RENAME TO old_downloads",
      "CREATE TABLE t (x)",
      "CREATE TEMP TABLE t (x)",
      "CREATE INDEX ix_state ON documents (state)",
      "CREATE VIEW v AS SELECT * FROM downloads",
      "CREATE TRIGGER tr AFTER INSERT ON downloads BEGIN DELETE FROM documents; END",
      "REINDEX",
      "ANALYZE",
      "SELECT * FROM sqlite_master",
      "SELECT * FROM schema_migrations",
      "DELETE FROM schema_migrations",
      "UPDATE sqlite_sequence SET seq = 0",
      "BEGIN IMMEDIATE",
      "SAVEPOINT s",
  };
  // Each query is copied into a string so the markers can give way to paths in the temporary
  // folder; 10 and 8 are the lengths of the two markers.
  for (std::string query : cases) {
    if (auto at = query.find("__ATTACH__"); at != std::string::npos) query.replace(at, 10, attached);
    if (auto at = query.find("__COPY__"); at != std::string::npos) query.replace(at, 8, copy);
    // Both commands are tried, because a write sent as a select must be refused just like one sent
    // as an execute.
    for (const char* cmd : {"select", "execute"}) {
      auto r = call(cmd, query);
      ASSERT_FALSE(r.has_value()) << cmd << " " << query;
      ASSERT_TRUE(r.error().is_string()) << query;
      // The wording separates a refusal by the page's rules from an ordinary SQL error. A VACUUM
      // that failed for some other reason would not pass as refused.
      EXPECT_NE(r.error().get<std::string>().find("not allowed"), std::string::npos)
          << query << ": " << r.error().get<std::string>();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(attached));
  EXPECT_FALSE(std::filesystem::exists(copy));
  auto schema = engine->with_connection([](Connection& c) { return check_history_schema(c); });
  EXPECT_TRUE(schema.has_value()) << schema.error();
  EXPECT_EQ(count("downloads"), 1);
  auto settings = engine->select(
      "SELECT (SELECT user_version FROM pragma_user_version) AS v, "
      "(SELECT count(*) FROM sqlite_master WHERE name IN ('t', 'v', 'tr', 'ix_state')) AS n");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ((*settings)[0]["v"], 0);
  EXPECT_EQ((*settings)[0]["n"], 0);
  // No transaction was left open: the engine still writes at once.
  EXPECT_TRUE(engine->execute("UPDATE downloads SET state = 2"));
}

// Runs through the engine two things that the previous test sees refused to a page: reading
// schema_migrations and setting user_version.
TEST_F(PageFixture, TheEngineAndTheMigrationsAreNotLimited) {
  auto applied = engine->select("SELECT count(*) AS n FROM schema_migrations");
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ((*applied)[0]["n"], 2);
  EXPECT_TRUE(engine->execute("PRAGMA user_version = 0"));
}

TEST_F(PageFixture, ARunawayPageQueryEndsAtItsDeadlineWhileTheEngineStillGetsAConnection) {
  auto page = app.states().get<DbInstances>().find_for_page(kHistoryDb);
  ASSERT_NE(page, nullptr);
  // Set on the rules of the page's pool, so the engine's pool keeps its own behaviour. Two seconds
  // leave time to fill the pool and to run the insert before the first statement is cut off.
  page->page_rules()->set_deadline_for_testing(2s);
  // The recursion has no end condition, and count(*) can give its one row only after the last
  // input row, so nothing but the deadline ends this statement.
  const char* runaway = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n";

  // More runaway statements than the page's connections: every page connection is taken.
  constexpr int kCalls = 5;
  std::atomic<int> answered{0};
  // Sized before the threads start and never resized, so each thread writes to an element of its
  // own and needs no lock. The preset error shows up if a thread never stores its reply.
  std::vector<shell::Reply> replies(kCalls, std::unexpected(json("no answer")));
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      replies[static_cast<std::size_t>(i)] = call("select", runaway);
      ++answered;
    });
  // Bounds the wait, so a pool that never fills fails the assertion below and does not hang the
  // test.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (page->in_use() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_GE(page->in_use(), 4u) << "the runaway statements did not start";

  auto inserted = engine->execute(
      "INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, "
      "swidoc) VALUES ('2024-01-02T00:00:00+00:00', 1, 't', 'Acme', '2024-01-01', '2024-12-31', '/tmp/x', 4, 0)");
  EXPECT_TRUE(inserted.has_value()) << inserted.error().message;
  // Zero answers at this point prove that the insert finished while the page's statements were
  // still running, not after one of them had given up a connection.
  EXPECT_EQ(answered.load(), 0) << "the engine had to wait for the page's statements";

  // The replies may be read only after the join, which makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (const auto& r : replies) {
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().get<std::string>().find("deadline"), std::string::npos) << r.error().dump();
  }
  // A statement cut off at its deadline must hand its connection back in working order; a
  // connection left interrupted would fail even this trivial query.
  EXPECT_TRUE(call("select", "SELECT 1 AS one").has_value()) << "the page's connections are usable again";
}

TEST_F(PageFixture, IntegersBeyondTheSignedRangeAreNeverStoredAsAnotherNumber) {
  // 2^63 - 1 is an integer; 2^63 is what SQLite makes of the literal, a REAL, exactly; 2^64 - 1
  // has no exact REAL, so it is refused.
  auto max = call("select", "SELECT ?1 AS v, typeof(?1) AS t", json::parse("[9223372036854775807]"));
  // The JSON parser reads non-negative literals as unsigned, so this value too arrives as an
  // unsigned number and has to be recognised as fitting the signed range.
  ASSERT_TRUE(max.has_value()) << max.error();
  EXPECT_EQ((*max)[0]["t"], "integer");
  EXPECT_EQ((*max)[0]["v"].get<std::int64_t>(), INT64_MAX);

  auto two63 = call("select", "SELECT ?1 AS v, typeof(?1) AS t, ?1 = 9223372036854775808 AS same",
                    json::parse("[9223372036854775808]"));
  ASSERT_TRUE(two63.has_value()) << two63.error();
  EXPECT_EQ((*two63)[0]["t"], "real");
  // 2^63 is a power of two, so a double holds it exactly and the comparison needs no tolerance.
  EXPECT_EQ((*two63)[0]["v"].get<double>(), 9223372036854775808.0);
  EXPECT_EQ((*two63)[0]["same"], 1);

  // Doubles just above 2^63 lie 2048 apart, so 2^63 + 1 would turn into 2^63, and 2^64 - 1 would
  // turn into 2^64. Both would be stored as another number, hence the refusal.
  for (const char* value : {"[18446744073709551615]", "[9223372036854775809]"}) {
    auto r = call("execute", "UPDATE downloads SET tenant_id = ?", json::parse(value));
    ASSERT_FALSE(r.has_value()) << value;
    EXPECT_NE(r.error().get<std::string>().find("64-bit"), std::string::npos) << r.error().dump();
  }
  // The UPDATE has no WHERE clause, so any value that got through would show in the single row;
  // the fixture's "t" must still be there.
  auto kept = engine->select("SELECT tenant_id FROM downloads");
  EXPECT_EQ((*kept)[0]["tenant_id"], "t");
}

// A newer build may have added tables and columns; an older one still starts on that history.
TEST(HistorySchema, AMissingTableOrColumnIsNamedAndExtraTablesAndColumnsAreAccepted) {
  // A null expected text means that the history is accepted. SELECT 1 changes nothing and serves
  // as the control case. The added NOT NULL column carries a default because SQLite demands one
  // when a column is added that way.
  struct Case {
    const char* damage;
    const char* expected;
  } cases[] = {
      {"SELECT 1", nullptr},
      {"DROP TABLE downloads", "the table downloads is missing"},
      {"DROP TABLE messages", "the table messages is missing"},
      {"ALTER TABLE documents DROP COLUMN remote_id", "documents lacks the column(s) remote_id"},
      {"ALTER TABLE downloads ADD COLUMN note TEXT NOT NULL DEFAULT ''", nullptr},
      {"ALTER TABLE messages ADD COLUMN origin TEXT", nullptr},
      {"CREATE TABLE download_tags (download_id INT NOT NULL, tag TEXT NOT NULL)", nullptr},
  };
  for (const auto& c : cases) {
    // Every case gets a fresh folder and database, so one damage cannot hide or cause the finding
    // of the next.
    TempDir dir;
    TestApp app(dir.path());
    make_sql_plugin({{kHistoryDb, history_migrations()}})->setup(app);
    auto engine = resolve_connection(app);
    // The change goes through the engine, as a page is refused DROP, ALTER and CREATE.
    ASSERT_TRUE(engine->execute(c.damage)) << c.damage;
    auto r = engine->with_connection([](Connection& db) { return check_history_schema(db); });
    if (c.expected == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.damage;
      EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace quillbox::sqlite
