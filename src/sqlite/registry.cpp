/*
 * Maps database URLs to their open pools and to their files on disk. Lookups share the lock and
 * inserts take it alone; since a lookup returns its own shared_ptr, a pool stays alive for its
 * user even when the entry is replaced.
 */
#include "sqlite/registry.hpp"

#include <mutex>

namespace quillbox::sqlite {

std::shared_ptr<Pool> DbInstances::find(const std::string& url) const {
  std::shared_lock l(m_);
  auto it = pools_.find(url);
  return it == pools_.end() ? nullptr : it->second.engine;
}

std::shared_ptr<Pool> DbInstances::find_for_page(const std::string& url) const {
  std::shared_lock l(m_);
  auto it = pools_.find(url);
  return it == pools_.end() ? nullptr : it->second.page;
}

void DbInstances::insert(const std::string& url, std::shared_ptr<Pool> engine, std::shared_ptr<Pool> page) {
  std::unique_lock l(m_);
  pools_[url] = Entry{std::move(engine), std::move(page)};
}

std::shared_ptr<Pool> resolve_connection(shell::AppHandle& app) {
  auto* dbs = app.states().try_get<DbInstances>();
  return dbs ? dbs->find(kHistoryDb) : nullptr;
}

std::filesystem::path database_file(const shell::AppHandle& app, const std::string& url) {
  constexpr std::string_view prefix = "sqlite:";
  // "sqlite:" with nothing after it is refused like a wrong prefix.
  if (!url.starts_with(prefix) || url.size() == prefix.size()) return {};
  std::filesystem::path name(url.substr(prefix.size()));
  // An absolute path is used as given; "sqlite:default.db" becomes default.db in the config
  // folder.
  if (name.is_absolute()) return name;
  return app.dirs().config / name;
}

}  // namespace quillbox::sqlite
