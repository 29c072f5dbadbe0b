/*
 * Works out where the application keeps its files and makes the folders it writes to. resolve_dirs
 * only computes paths from the environment and the settings' identifier; prepare_dirs takes such a
 * result, touches the disk and stops at the first folder that fails. The anonymous helpers supply
 * the fallbacks for the former and the explanation of a failure for the latter.
 */
#include "shell/core/dirs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/core/settings.hpp"

namespace quillbox::shell {
namespace {

std::filesystem::path env_path(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v == '/') return v;  // XDG: relative values are invalid and ignored
  return fallback;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs.
std::filesystem::path documents_dir(const std::filesystem::path& home, const std::filesystem::path& config_home) {
  // A missing file leaves the stream failed, so the loop never runs and the fallback is answered.
  std::ifstream in(config_home / "user-dirs.dirs");
  for (std::string line; std::getline(in, line);) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.rfind(key, 0) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // Joined as text because path's operator/ would drop home before an absolute part: with home
    // "/home/u", "$HOME/Documents" loses its 5-character prefix and becomes "/home/u/Documents".
    if (v.rfind("$HOME", 0) == 0) return home.string() + v.substr(5);
    if (!v.empty() && v.front() == '/') return v;
  }
  return home / "Documents";
}

// The nearest existing path at or above p that is not a folder, if any.
std::filesystem::path blocking_file(std::filesystem::path p) {
  std::error_code ec;
  for (; !p.empty(); p = p.parent_path()) {
    auto st = std::filesystem::status(p, ec);
    if (std::filesystem::exists(st)) return std::filesystem::is_directory(st) ? std::filesystem::path() : p;
    // The root is its own parent, so without this stop the walk would not end.
    if (p == p.root_path()) break;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> prepare_dirs(const Dirs& d) {
  // Data comes before log and web view data, which resolve_dirs places inside it, so a blocked
  // parent is reported under its own name.
  const std::pair<const char*, const std::filesystem::path*> folders[] = {
      {"configuration", &d.config},  {"data", &d.data},   {"log", &d.logs},
      {"web view data", &d.webview}, {"cache", &d.cache},
  };
  for (const auto& [what, path] : folders) {
    std::error_code ec;
    std::filesystem::create_directories(*path, ec);
    // The folder's presence decides, not ec, which only serves the message below.
    if (std::filesystem::is_directory(*path)) {
      // Making files in a folder takes search permission as well as write permission.
      if (::access(path->c_str(), W_OK | X_OK) != 0)
        return std::unexpected(fmt::format("the {} folder {} is not writable", what, path->string()));
      continue;
    }
    if (auto file = blocking_file(*path); !file.empty())
      return std::unexpected(
          fmt::format("the {} folder {} cannot be made: {} is not a folder", what, path->string(), file.string()));
    return std::unexpected(fmt::format("the {} folder {} cannot be made: {}", what, path->string(),
                                       ec ? ec.message() : std::string("unknown error")));
  }
  return {};
}

Dirs resolve_dirs() {
  const char* h = std::getenv("HOME");
  std::filesystem::path home = h != nullptr ? h : "/";
  auto config_home = env_path("XDG_CONFIG_HOME", home / ".config");
  auto data_home = env_path("XDG_DATA_HOME", home / ".local/share");
  auto cache_home = env_path("XDG_CACHE_HOME", home / ".cache");
  const std::string& id = settings().identifier;
  Dirs d;
  d.home = home;
  d.config = config_home / id;
  d.data = data_home / id;
  d.logs = d.data / "logs";
  d.webview = d.data / "webview";
  d.cache = cache_home / id;
  d.documents = documents_dir(home, config_home);
  return d;
}

}  // namespace quillbox::shell
