#pragma once
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "shell/core/app_handle.hpp"
#include "sqlite/database.hpp"

namespace quillbox::sqlite {

// The databases the SQL plugin has open, by URL ("sqlite:default.db"). Managed state.
class DbInstances {
 public:
  std::shared_ptr<Pool> find(const std::string& url) const;
  void insert(const std::string& url, std::shared_ptr<Pool> pool);

 private:
  mutable std::shared_mutex m_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
};

inline constexpr const char* kHistoryDb = "sqlite:default.db";

// The pool of "sqlite:default.db"; null when the plugin has not opened it.
std::shared_ptr<Pool> resolve_connection(shell::AppHandle& app);

// "sqlite:<name>" -> <config folder>/<name>; an empty answer for anything else.
std::filesystem::path database_file(const shell::AppHandle& app, const std::string& url);

}  // namespace quillbox::sqlite
