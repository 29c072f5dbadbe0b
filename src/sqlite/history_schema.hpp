#pragma once
#include <expected>
#include <string>

namespace quillbox::sqlite {

class Connection;

// Whether the history's tables are there with the columns the migrations gave them. A table
// dropped or altered outside the migrations is never repaired by them (they ran already), so
// start-up refuses such a database instead of failing every download later. Only what the
// program needs counts: further tables and columns (left by a newer build) are accepted. The
// error text names each missing table and each missing column.
std::expected<void, std::string> check_history_schema(Connection& db);

}  // namespace quillbox::sqlite
