/*
 * Runs the migrations of the history database on real files in a temporary folder and checks what
 * a start makes of them. A test brings a file into some state, closes it by ending a scope, and
 * then starts the plugin on that file; what this later start applies, keeps or refuses is what
 * counts. The normal start goes through open_history, while damaged_history and bare connections
 * prepare files that the plugin itself would not leave behind. The schema is read back from the
 * live database and compared with the column lists below.
 */
#include "sqlite/migrations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "sqlite/database.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace quillbox::sqlite {
namespace {

using testing::TempDir;
using testing::TestApp;

// Setup has to come before the lookup, since it is what makes the pool known to the app; a refused
// start throws out of here. The plugin object ends with this call, and the caller's shared pointer
// keeps the pool in use.
std::shared_ptr<Pool> open_history(TestApp& app) {
  auto plugin = make_sql_plugin({{kHistoryDb, history_migrations()}});
  plugin->setup(app);
  auto pool = resolve_connection(app);
  EXPECT_NE(pool, nullptr);
  return pool;
}

std::vector<std::string> columns(Pool& pool, const std::string& table) {
  auto rows = pool.select("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
  EXPECT_TRUE(rows.has_value());
  std::vector<std::string> out;
  for (auto& r : *rows) out.push_back(r["name"]);
  return out;
}

// The name filter leaves out the sqlite_autoindex entries that SQLite adds for primary keys and
// unique constraints, so the set holds just the indexes the migrations name themselves.
std::set<std::string> indexes(Pool& pool) {
  auto rows = pool.select("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%'", {});
  std::set<std::string> out;
  for (auto& r : *rows) out.insert(r["name"]);
  return out;
}

// The layout after both migrations. The upgrade test still writes an id into documents of the
// first layout; that column is gone here, so this list tells the two layouts apart.
const std::vector<std::string> kDocuments2 = {"uuid",       "download_id", "kind",     "date",   "remote_id",
                                              "file_name",  "number",      "receiver", "amount", "currency",
                                              "started_at", "ended_at",    "state"};
const std::vector<std::string> kMessages2 = {"id",       "download_id", "document_uuid", "instant",
                                             "severity", "code",        "data"};
const std::vector<std::string> kDownloads = {"id",          "started_at",  "ended_at",   "state",
                                             "tenant_id",   "tenant_name", "range_from", "range_to",
                                             "destination", "language",    "swidoc"};

TEST(HistoryDatabase, FirstStartCreatesTheFileWithBothMigrationsAndALaterStartAppliesNothing) {
  TempDir dir;
  {
    // The scope closes the first app and its pool, so the second start below finds a finished file
    // on disk and not a connection still in use.
    TestApp app(dir.path());
    auto pool = open_history(app);
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "config/default.db"));
    EXPECT_EQ(columns(*pool, "downloads"), kDownloads);
    EXPECT_EQ(columns(*pool, "documents"), kDocuments2);
    EXPECT_EQ(columns(*pool, "messages"), kMessages2);
    EXPECT_EQ(indexes(*pool), (std::set<std::string>{"ix_documents_download_id", "ix_messages_download_id"}));
    auto mode = pool->select("PRAGMA journal_mode", {});
    EXPECT_EQ((*mode)[0]["journal_mode"], "wal");

    auto rec = pool->select(
        "SELECT version, description, success, length(checksum) AS n, execution_time FROM schema_migrations "
        "ORDER BY version",
        {});
    ASSERT_TRUE(rec.has_value());
    ASSERT_EQ(rec->size(), 2u);
    EXPECT_EQ((*rec)[0]["version"], 1);
    EXPECT_EQ((*rec)[0]["description"], "init");
    EXPECT_EQ((*rec)[1]["description"], "journal");
    EXPECT_EQ((*rec)[1]["success"], 1);
    // For a blob, length() counts bytes: 384 / 8 = 48. A checksum kept as hex text would give 96.
    EXPECT_EQ((*rec)[1]["n"], 48);  // SHA-384
    // This row is the witness for the second start: were the second migration to run again, it
    // would clear the table and the count below would be 0.
    ASSERT_TRUE(
        pool->execute("INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, "
                      "range_to, destination, language, swidoc) VALUES ('t', 1, 'a', 'b', 'c', 'd', 'e', 4, 0)",
                      {}));
  }
  TestApp again(dir.path());
  auto pool = open_history(again);
  auto rec = pool->select("SELECT installed_on FROM schema_migrations", {});
  EXPECT_EQ(rec->size(), 2u);
  auto kept = pool->select("SELECT count(*) AS n FROM downloads", {});
  EXPECT_EQ((*kept)[0]["n"], 1) << "a second start must not run the clearing migration again";
}

TEST(HistoryDatabase, UpgradeFromTheFirstLayoutDropsTheOldHistoryAndKeepsCountingIds) {
  TempDir dir;
  TestApp app(dir.path());
  std::filesystem::path file = dir.path() / "config/default.db";
  {
    auto c = Connection::open(file);
    ASSERT_TRUE(c.has_value());
    // Applies and records version 1 alone, so tables and record agree on the first layout. That
    // makes it a plain upgrade, unlike the damaged file further down, where the record of version
    // 2 is missing although the tables already have the second layout.
    ASSERT_TRUE(apply_migrations(*c, {history_migrations()[0]}).has_value());
    ASSERT_TRUE(
        c->execute("INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, "
                   "destination, language, swidoc) VALUES ('t', 2, 'a', 'b', 'c', 'd', 'e', 4, 0)",
                   {}));
    ASSERT_TRUE(
        c->execute("INSERT INTO documents (download_id, id, kind, uuid, number, date, state) VALUES (1, 1, "
                   "1, 'u', 'n', '2024-01-01', 2)",
                   {}));
  }
  auto pool = open_history(app);
  auto n = pool->select("SELECT count(*) AS n FROM downloads", {});
  EXPECT_EQ((*n)[0]["n"], 0);
  EXPECT_EQ(columns(*pool, "documents"), kDocuments2);
  EXPECT_EQ(columns(*pool, "messages"), kMessages2);
  auto id = pool->execute(
      "INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, "
      "destination, language, swidoc) VALUES ('t', 1, 'a', 'b', 'c', 'd', 'e', 4, 0)",
      {});
  // The old history used id 1 and is gone. Ids counted from the rows present would start at 1
  // again; 2 shows that the counter itself outlived the dropped table.
  EXPECT_EQ(id->last_insert_id, 2) << "ids of the dropped history must not be handed out again";
}

TEST(HistoryDatabase, AChangedMigrationTextIsRefusedAtStart) {
  TempDir dir;
  {
    TestApp app(dir.path());
    open_history(app);
  }
  auto changed = history_migrations();
  // An SQL comment changes nothing the migration does, so the refusal can rest on the text alone:
  // it no longer matches what was recorded when the migration was applied.
  changed[0].sql += "\n-- edited";
  TestApp app(dir.path());
  auto plugin = make_sql_plugin({{kHistoryDb, changed}});
  EXPECT_THROW(plugin->setup(app), std::runtime_error);
  EXPECT_EQ(resolve_connection(app), nullptr);
}

TEST(HistoryDatabase, AFailingMigrationLeavesNothingHalfApplied) {
  TempDir dir;
  auto broken = history_migrations();
  // The added statement comes last, so the rest of the second migration has already run when it
  // fails. Had that work stayed in the file, the start with the right texts would meet tables in a
  // state that its record does not describe.
  broken[1].sql += "\nCREATE TABLE documents (x INT);";  // exists already: fails at the end
  {
    TestApp app(dir.path());
    auto plugin = make_sql_plugin({{kHistoryDb, broken}});
    EXPECT_THROW(plugin->setup(app), std::runtime_error);
  }
  TestApp app(dir.path());
  auto pool = open_history(app);  // the right texts now apply cleanly
  EXPECT_EQ(columns(*pool, "documents"), kDocuments2);
  auto rec = pool->select("SELECT version FROM schema_migrations", {});
  EXPECT_EQ(rec->size(), 2u);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A history of 2 downloads, 3 documents and a message, closed, then damaged through a
// connection of its own as a salvage or a partial restore leaves it.
std::filesystem::path damaged_history(const TempDir& dir, const std::string& damage) {
  {
    TestApp app(dir.path());
    auto pool = open_history(app);
    // The order matters: documents and messages refer to downloads 1 and 2, the ids a fresh file
    // gives to the first insert.
    for (const char* q : {
             "INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, destination, "
             "language, swidoc) VALUES ('t', 2, 'a', 'b', 'c', 'd', 'e', 4, 0), ('t', 3, 'a', 'b', 'c', 'd', 'e', 4, "
             "0)",
             "INSERT INTO documents (uuid, download_id, kind, date, remote_id, file_name, number, state) VALUES "
             "('u1', 1, 1, '2024-01-01', 'r', 'f', 'n', 2), ('u2', 1, 2, '2024-01-02', 'r', 'f', 'n', 2), "
             "('u3', 2, 3, '2024-01-03', 'r', 'f', 'n', 3)",
             "INSERT INTO messages (download_id, document_uuid, instant, severity, code) VALUES (2, 'u3', 't', 2, "
             "'download/fetch-failed')",
         })
      EXPECT_TRUE(pool->execute(q)) << q;
  }
  auto file = dir.path() / "config/default.db";
  // A bare connection does not pass through the plugin's start, so nothing checks or repairs the
  // file between the damage and the test.
  auto c = Connection::open(file);
  EXPECT_TRUE(c.has_value());
  EXPECT_TRUE(c->execute_script(damage)) << damage;
  return file;
}

TEST(HistoryDatabase, AHistoryThatLostItsMigrationRecordIsRefusedAndLeftByteForByte) {
  for (const std::string damage : {
           "DELETE FROM schema_migrations;",
           "DROP TABLE schema_migrations;",
           "DELETE FROM schema_migrations WHERE version = 2;",
           // a salvaged copy: the rows back, the record empty, the journal no longer WAL
           "DELETE FROM schema_migrations; PRAGMA journal_mode=DELETE;",
       }) {
    TempDir dir;
    auto file = damaged_history(dir, damage);
    // Read after the damaging connection has closed, so a difference found later comes from the
    // refused start.
    const std::string before = bytes_of(file);
    TestApp app(dir.path());
    try {
      make_sql_plugin({{kHistoryDb, history_migrations()}})->setup(app);
      ADD_FAILURE() << damage << ": the start went on";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("lacks version(s)"), std::string::npos) << e.what();
    }
    EXPECT_EQ(resolve_connection(app), nullptr);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both database files on a mismatch.
    EXPECT_TRUE(bytes_of(file) == before) << damage << ": the file was changed";
    // Opened only after the comparison, so nothing this connection does to the file can count as a
    // change made by the start.
    auto c = Connection::open(file);
    auto n = c->select(
        "SELECT (SELECT count(*) FROM downloads) AS d, (SELECT count(*) FROM documents) AS o, "
        "(SELECT count(*) FROM messages) AS m",
        {});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ((*n)[0], (json{{"d", 2}, {"o", 3}, {"m", 1}})) << damage;
  }
}

// Without rows nothing can be lost: the migrations run again and are recorded.
TEST(HistoryDatabase, AnEmptyHistoryThatLostItsMigrationRecordIsMigratedAgain) {
  TempDir dir;
  {
    TestApp app(dir.path());
    open_history(app);
  }
  {
    auto c = Connection::open(dir.path() / "config/default.db");
    // The tables of the second layout stay in place and only the record is emptied, so the
    // migrations that run again have to cope with tables that already exist.
    ASSERT_TRUE(c->execute_script("DELETE FROM schema_migrations;"));
  }
  TestApp app(dir.path());
  auto pool = open_history(app);
  auto rec = pool->select("SELECT version FROM schema_migrations ORDER BY version", {});
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->size(), 2u);
  EXPECT_EQ(columns(*pool, "documents"), kDocuments2);
}

}  // namespace
}  // namespace quillbox::sqlite
