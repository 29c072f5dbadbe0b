#pragma once
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "shell/core/app_handle.hpp"
#include "sqlite/database.hpp"

namespace quillbox::sqlite {

// The databases the SQL plugin has open, by URL ("sqlite:default.db"). Managed state. Each
// has two pools: the engine's, unlimited, and the page's, held to PageRules, so no page
// statement ever takes a connection the download engine waits for.
class DbInstances {
 public:
  std::shared_ptr<Pool> find(const std::string& url) const;
  std::shared_ptr<Pool> find_for_page(const std::string& url) const;
  void insert(const std::string& url, std::shared_ptr<Pool> engine, std::shared_ptr<Pool> page);

 private:
  struct Entry {
    std::shared_ptr<Pool> engine;
    std::shared_ptr<Pool> page;
  };
  mutable std::shared_mutex m_;
  std::map<std::string, Entry> pools_;
};

inline constexpr const char* kHistoryDb = "sqlite:default.db";

// The pool of "sqlite:default.db"; null when the plugin has not opened it.
std::shared_ptr<Pool> resolve_connection(shell::AppHandle& app);

// "sqlite:<name>" -> <config folder>/<name>; an empty answer for anything else.
std::filesystem::path database_file(const shell::AppHandle& app, const std::string& url);

}  // namespace quillbox::sqlite
