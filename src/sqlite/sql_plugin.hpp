#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/plugin.hpp"
#include "sqlite/migrations.hpp"

namespace quillbox::sqlite {

// Migrations per database URL ("sqlite:default.db" -> its list).
using MigrationMap = std::map<std::string, std::vector<Migration>>;

// The "sql" plugin. Its set-up registers the open-database registry in the application's
// managed state, opens every database of `preload` and applies its pending migrations; a
// failure there throws (start-up ends with 101). Commands: "select" and "execute"
// ({db, query, values}) on the database's page pool (PageRules: the history's rows only, each
// statement with a deadline); "load" and "close" are refused.
std::unique_ptr<shell::Plugin> make_sql_plugin(MigrationMap migrations,
                                               std::vector<std::string> preload = {"sqlite:default.db"});

}  // namespace quillbox::sqlite
