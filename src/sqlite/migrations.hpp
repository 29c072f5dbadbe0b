#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillbox::sqlite {

enum class MigrationKind { Up };

// One schema step of a database. Once released, a migration's text never changes: the runner
// refuses to open a database whose recorded text differs.
struct Migration {
  std::int64_t version = 0;
  std::string description;
  std::string sql;
  MigrationKind kind = MigrationKind::Up;
};

// The history database's two migrations, "init" and "journal", in version order.
std::vector<Migration> history_migrations();

// The tables the migrations leave: "downloads", "documents", "messages".
std::vector<std::string> history_tables();

class Connection;

// Brings a database up to date: records every applied version (version, description, time,
// success, checksum of the text, execution time) in its own bookkeeping table and applies
// the missing ones in version order, each in one transaction. Refuses (an error text) when a
// recorded version's text has changed or a recorded version did not succeed.
std::expected<void, std::string> apply_migrations(Connection& db, const std::vector<Migration>& migrations);

// Whether a pending migration that drops tables or deletes rows would run over a database
// whose tables already have the layout the migrations leave and hold rows: its bookkeeping
// was lost (a salvage, a partial restore), not its migrations, and running them again would
// wipe it. Answers that damage in words, nothing when there is none, or why the database could
// not be read. Writes nothing. apply_migrations refuses such a database.
std::expected<std::optional<std::string>, std::string> lost_record(Connection& db,
                                                                   const std::vector<Migration>& migrations);

// Name of the bookkeeping table.
inline constexpr const char* kMigrationTable = "schema_migrations";

}  // namespace quillbox::sqlite
