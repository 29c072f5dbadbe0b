/*
 * Compares the tables of an open history database with a fixed list of names and columns and
 * returns what is lacking as one error text. A failing lookup ends the check at once, while
 * missing tables and columns are collected so that one message shows them all. The database is
 * only read.
 */
#include "sqlite/history_schema.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "sqlite/database.hpp"

namespace quillbox::sqlite {
namespace {

struct TableShape {
  const char* name;
  std::vector<std::string> columns;
};

// The second forms, as migration 2 leaves them.
const std::vector<TableShape>& shapes() {
  // Must follow the migrations: a column that a later one drops or renames but that is still
  // listed here would make the check refuse each migrated database.
  static const std::vector<TableShape> all = {
      {"downloads",
       {"id", "started_at", "ended_at", "state", "tenant_id", "tenant_name", "range_from", "range_to", "destination",
        "language", "swidoc"}},
      {"documents",
       {"uuid", "download_id", "kind", "date", "remote_id", "file_name", "number", "receiver", "amount", "currency",
        "started_at", "ended_at", "state"}},
      {"messages", {"id", "download_id", "document_uuid", "instant", "severity", "code", "data"}},
  };
  return all;
}

}  // namespace

std::expected<void, std::string> check_history_schema(Connection& db) {
  std::vector<std::string> faults;
  for (const auto& shape : shapes()) {
    auto rows = db.select("SELECT name FROM pragma_table_info(?)", {shape.name});
    if (!rows) return std::unexpected(fmt::format("cannot read the table {}: {}", shape.name, rows.error().message));
    if (rows->empty()) {
      faults.push_back(fmt::format("the table {} is missing", shape.name));
      continue;
    }
    std::set<std::string> have;
    for (const auto& r : *rows) have.insert(r["name"].get<std::string>());
    std::set<std::string> want(shape.columns.begin(), shape.columns.end());
    // Columns beyond ours (a newer build's) are left alone: our statements name theirs.
    std::vector<std::string> missing;
    // Both ranges must be sorted, which the sets see to. With want {code, data, id} and have
    // {extra, id}, missing becomes {code, data}.
    std::ranges::set_difference(want, have, std::back_inserter(missing));
    if (!missing.empty())
      faults.push_back(fmt::format("the table {} lacks the column(s) {}", shape.name, fmt::join(missing, ", ")));
  }
  if (faults.empty()) return {};
  return std::unexpected(fmt::format("{}", fmt::join(faults, "; ")));
}

}  // namespace quillbox::sqlite
