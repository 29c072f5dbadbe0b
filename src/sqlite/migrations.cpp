/*
 * Brings a SQLite database to the newest schema, and refuses it where that would wipe data or
 * where the record does not fit the scripts. apply_migrations first asks lost_record, which
 * rehearses the migrations in memory and compares the resulting layout with the real one; only
 * then does it create the bookkeeping table, check the recorded rows and run the pending scripts.
 * Each script shares one transaction with its record, so a later call picks up what is still
 * unrecorded.
 */
#include "sqlite/migrations.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "sqlite/database.hpp"
#include "sqlite/timestamp.hpp"

namespace quillbox::sqlite {
namespace {

constexpr const char* kInit = R"sql(CREATE TABLE IF NOT EXISTS downloads (
    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    started_at DATETIME NOT NULL,
    ended_at DATETIME,
    state INT NOT NULL,
    tenant_id TEXT NOT NULL,
    tenant_name TEXT NOT NULL,
    range_from DATE NOT NULL,
    range_to DATE NOT NULL,
    destination TEXT NOT NULL,
    language INT NOT NULL,
    swidoc INT NOT NULL
);

CREATE TABLE IF NOT EXISTS documents (
    download_id INT NOT NULL,
    id INT NOT NULL,
    kind INT NOT NULL,
    started_at DATETIME,
    ended_at DATETIME,
    uuid TEXT NOT NULL,
    number TEXT NOT NULL,
    date DATE NOT NULL,
    receiver TEXT,
    amount FLOAT,
    currency TEXT,
    state INT NOT NULL,
    PRIMARY KEY (download_id, id)
);

CREATE TABLE IF NOT EXISTS messages (
    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    download_id INT NOT NULL,
    document_id INT NOT NULL,
    instant DATETIME NOT NULL,
    severity INT NOT NULL,
    code TEXT NOT NULL,
    data TEXT
);
)sql";

// Would also succeed on a database that already has this form, because DROP TABLE takes the
// indexes along and nothing collides. A second run would thus empty all three tables, which is why
// lost_record looks for a missing record before anything runs.
constexpr const char* kJournal = R"sql(DROP TABLE documents;
DROP TABLE messages;

DELETE FROM downloads;

CREATE TABLE IF NOT EXISTS documents (
    uuid TEXT NOT NULL PRIMARY KEY,
    download_id INT NOT NULL,
    kind INT NOT NULL,
    date DATE NOT NULL,
    remote_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    number TEXT NOT NULL,
    receiver TEXT,
    amount FLOAT,
    currency TEXT,
    started_at DATETIME,
    ended_at DATETIME,
    state INT NOT NULL
);

CREATE INDEX ix_documents_download_id ON documents (download_id);

CREATE TABLE IF NOT EXISTS messages (
    id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
    download_id INT NOT NULL,
    document_uuid TEXT NOT NULL,
    instant DATETIME NOT NULL,
    severity INT NOT NULL,
    code TEXT NOT NULL,
    data TEXT
);

CREATE INDEX ix_messages_download_id ON messages (download_id);
)sql";

// SHA-384 over the exact text, so even changed whitespace in a script counts. The buffer starts at
// OpenSSL's largest digest size and is cut to the 48 bytes written.
std::vector<std::uint8_t> checksum(const std::string& text) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &n, EVP_sha384(), nullptr);
  out.resize(n);
  return out;
}

json blob_json(const std::vector<std::uint8_t>& b) {
  json a = json::array();
  for (auto x : b) a.push_back(x);
  return a;
}

// Copies ordered by version, so the list may come in any order. Versions must be unique, as they
// are the primary key of the bookkeeping table.
std::vector<Migration> sorted_ups(const std::vector<Migration>& migrations) {
  std::vector<Migration> ups;
  for (const auto& m : migrations)
    if (m.kind == MigrationKind::Up) ups.push_back(m);
  std::sort(ups.begin(), ups.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return ups;
}

// An SQL identifier in double quotes with inner quotes doubled: a"b becomes "a""b". Table names
// cannot be bound as parameters.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

using Layout = std::map<std::string, std::set<std::string>>;

// The tables of the main database with their columns; SQLite's own and the bookkeeping left out.
std::expected<Layout, std::string> read_layout(Connection& db) {
  // In LIKE a bare underscore matches any character, hence the escape: sqlite_sequence, which
  // AUTOINCREMENT creates, is left out, but a table named sqlitex would stay in.
  auto tables = db.select(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> ?",
      {kMigrationTable});
  if (!tables) return std::unexpected("cannot read the tables: " + tables.error().message);
  Layout layout;
  for (const auto& t : *tables) {
    const std::string name = t["name"].get<std::string>();
    auto cols = db.select("SELECT name FROM pragma_table_info(?)", {name});
    if (!cols) return std::unexpected(fmt::format("cannot read the table {}: {}", name, cols.error().message));
    auto& set = layout[name];
    for (const auto& c : *cols) set.insert(c["name"].get<std::string>());
  }
  return layout;
}

// Versions the bookkeeping table records; none when it is missing (nothing is created here).
std::expected<std::set<std::int64_t>, std::string> recorded_versions(Connection& db) {
  auto exists =
      db.select("SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name = ?", {kMigrationTable});
  if (!exists) return std::unexpected("cannot read the migration table: " + exists.error().message);
  std::set<std::int64_t> out;
  if ((*exists)[0]["n"].get<std::int64_t>() == 0) return out;
  auto rows = db.select(fmt::format("SELECT version FROM {}", kMigrationTable), {});
  if (!rows) return std::unexpected("cannot read the applied migrations: " + rows.error().message);
  for (const auto& r : *rows) out.insert(r["version"].get<std::int64_t>());
  return out;
}

}  // namespace

// Narrows down in steps and answers nullopt at the first that rules damage out: no version
// unrecorded, no pending script that loses rows, a layout short of the target, or no rows at all.
// What passes all four is a current, filled database that the pending scripts would wipe.
std::expected<std::optional<std::string>, std::string> lost_record(Connection& db,
                                                                   const std::vector<Migration>& migrations) {
  auto recorded = recorded_versions(db);
  if (!recorded) return std::unexpected(recorded.error());
  const auto ups = sorted_ups(migrations);
  std::vector<std::int64_t> unrecorded;
  for (const auto& m : ups)
    if (!recorded->contains(m.version)) unrecorded.push_back(m.version);
  if (unrecorded.empty()) return std::nullopt;

  // What the migrations leave, and which of the pending ones lose rows: a run over an empty
  // database in memory shows both, whatever their texts.
  auto scratch = Connection::open(":memory:");
  if (!scratch) return std::unexpected("cannot open a scratch database: " + scratch.error().message);
  const Migration* dropping = nullptr;
  // Recorded migrations run here too, since later scripts build on them: journal starts with DROP
  // TABLE documents, which fails unless init has created it.
  for (const auto& m : ups) {
    auto lost = scratch->execute_script_noting_losses(m.sql);
    if (!lost)
      return std::unexpected(fmt::format("migration {} ({}) fails on an empty database: {}", m.version, m.description,
                                         lost.error().message));
    // Keeps the first pending script that loses something, for the message. The pointer refers
    // into ups, which must not change from here on.
    if (!lost->empty() && !recorded->contains(m.version) && dropping == nullptr) dropping = &m;
  }
  if (dropping == nullptr) return std::nullopt;
  auto target = read_layout(*scratch);
  if (!target) return std::unexpected(target.error());
  auto have = read_layout(db);
  if (!have) return std::unexpected(have.error());
  // An older layout is what the pending migrations are there for.
  for (const auto& [table, columns] : *target) {
    // Extra columns do not matter, a missing one settles it. After init alone, documents has no
    // remote_id, so a pending journal is an ordinary upgrade and the answer is nullopt.
    auto it = have->find(table);
    if (it == have->end() || !std::ranges::includes(it->second, columns)) return std::nullopt;
  }
  std::int64_t rows = 0;
  for (const auto& [table, columns] : *target) {
    auto n = db.select(fmt::format("SELECT count(*) AS n FROM {}", quoted(table)), {});
    if (!n) return std::unexpected(fmt::format("cannot count the rows of {}: {}", table, n.error().message));
    rows += (*n)[0]["n"].get<std::int64_t>();
  }
  if (rows == 0) return std::nullopt;
  return fmt::format(
      "its tables have the current layout and hold {} rows, but its record of applied "
      "migrations lacks version(s) {}; migration {} ({}) would drop those rows, so the file was left as it is",
      rows, fmt::join(unrecorded, ", "), dropping->version, dropping->description);
}

std::vector<Migration> history_migrations() {
  return {
      Migration{1, "init", kInit, MigrationKind::Up},
      Migration{2, "journal", kJournal, MigrationKind::Up},
  };
}

// The SQL plugin passes this list to PageRules for the history database, so a table that a later
// migration adds must be named here for the page to reach it.
std::vector<std::string> history_tables() { return {"downloads", "documents", "messages"}; }

std::expected<void, std::string> apply_migrations(Connection& db, const std::vector<Migration>& migrations) {
  // Comes before the bookkeeping table is created, so a database refused here has not been written
  // to.
  auto lost = lost_record(db, migrations);
  if (!lost) return std::unexpected(lost.error());
  if (*lost) return std::unexpected("the database is damaged: " + **lost);
  auto made = db.execute_script(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on TEXT NOT NULL, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);",
      kMigrationTable));
  if (!made) return std::unexpected("cannot create the migration table: " + made.error().message);

  auto rows = db.select(fmt::format("SELECT version, success, checksum FROM {} ORDER BY version", kMigrationTable), {});
  if (!rows) return std::unexpected("cannot read the applied migrations: " + rows.error().message);
  std::map<std::int64_t, json> applied;
  for (auto& r : *rows) applied[r["version"].get<std::int64_t>()] = r;

  const std::vector<Migration> ups = sorted_ups(migrations);

  // Covers recorded versions that the list does not know as well. This function itself records
  // only successes, as a failed script is rolled back without a row.
  for (auto& [version, row] : applied) {
    if (row["success"].get<std::int64_t>() == 0)
      return std::unexpected(fmt::format("migration {} is recorded as failed; the database needs repair", version));
  }
  // All texts are checked before the first pending script runs, so a mismatch stops the call
  // before any schema step. Recorded versions absent from the list are not compared.
  for (const auto& m : ups) {
    auto it = applied.find(m.version);
    if (it == applied.end()) continue;
    if (it->second["checksum"] != blob_json(checksum(m.sql)))
      return std::unexpected(
          fmt::format("migration {} ({}) was applied but its text has changed since", m.version, m.description));
  }

  for (const auto& m : ups) {
    // Goes by presence, not by the highest version: with 1 and 3 recorded, 2 still runs.
    if (applied.contains(m.version)) continue;
    auto started = std::chrono::steady_clock::now();
    // IMMEDIATE takes the write lock at once, so another writer shows up here and not halfway
    // through the script. A script must hold no BEGIN or COMMIT of its own, as SQLite does not
    // nest transactions.
    if (auto r = db.execute_script("BEGIN IMMEDIATE;"); !r)
      return std::unexpected(
          fmt::format("migration {} ({}) cannot begin: {}", m.version, m.description, r.error().message));
    auto ran = db.execute_script(m.sql);
    if (!ran) {
      (void)db.execute_script("ROLLBACK;");
      return std::unexpected(
          fmt::format("migration {} ({}) failed: {}", m.version, m.description, ran.error().message));
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    auto sum = checksum(m.sql);
    // A blob parameter is bound as text by the generic binder, so write it as a literal.
    std::string hex;
    // Two digits per byte, with a leading zero, because X'...' needs an even count: 10 becomes 0a.
    for (auto b : sum) hex += fmt::format("{:02x}", b);
    // Inside the script's transaction, so a schema change and its record are kept or lost
    // together.
    auto rec = db.execute(fmt::format("INSERT INTO {} (version, description, installed_on, success, checksum, "
                                      "execution_time) VALUES (?, ?, ?, 1, X'{}', ?)",
                                      kMigrationTable, hex),
                          {m.version, m.description, rfc3339_now(), static_cast<std::int64_t>(elapsed.count())});
    if (!rec) {
      (void)db.execute_script("ROLLBACK;");
      return std::unexpected(
          fmt::format("migration {} ({}) cannot be recorded: {}", m.version, m.description, rec.error().message));
    }
    // A COMMIT that fails can leave the transaction open, and the next BEGIN on this connection
    // would then fail, hence the ROLLBACK.
    if (auto r = db.execute_script("COMMIT;"); !r) {
      (void)db.execute_script("ROLLBACK;");
      return std::unexpected(
          fmt::format("migration {} ({}) cannot commit: {}", m.version, m.description, r.error().message));
    }
  }
  return {};
}

}  // namespace quillbox::sqlite
