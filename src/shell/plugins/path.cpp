/*
 * Answers path questions from the front end with text work and lookups in the environment and
 * `user-dirs.dirs`; it never checks that a resulting path exists. A call enters through `handle`,
 * `run` picks the command, and a failure travels back as plain text that `handle` wraps in JSON.
 * Folder numbers go through `base_directory`, which combines the folders in `Dirs` with XDG
 * settings. Results built from whole paths pass through `clean`, so equal paths are spelled alike.
 * The plugin keeps no state between calls.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/plugins/plugins.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

namespace fs = std::filesystem;
using plugins::string_arg;

// A relative or empty value counts as unset, so the result cannot depend on the working directory
// unless the fallback does.
fs::path env_dir(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v == '/') return v;
  return fallback;
}

fs::path config_home(const Dirs& d) { return env_dir("XDG_CONFIG_HOME", d.home / ".config"); }

// XDG_<NAME>_DIR from user-dirs.dirs, else the fallback under home.
fs::path user_dir(const Dirs& d, std::string_view name, std::string_view fallback) {
  // A missing file needs no check of its own: the first `getline` fails and the fallback is
  // returned. A matching line with an unusable value does not end the search, so a later line for
  // the same key can still win.
  std::ifstream in(config_home(d) / "user-dirs.dirs");
  const std::string key = fmt::format("XDG_{}_DIR=", name);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    std::string v = line.substr(key.size());
    // The size test keeps a lone quote, which is both front and back, from being taken for a pair.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home /home/u, `$HOME/Music` loses its five leading characters and becomes
    // /home/u/Music.
    if (v.starts_with("$HOME")) return d.home.string() + v.substr(5);
    if (v.starts_with('/')) return v;
  }
  return d.home / fallback;
}

// The folder numbers the front end sends.
std::optional<fs::path> base_directory(const Dirs& d, int n) {
  // Numbers without a case, such as 11 or 19, give nullopt, which `run` turns into an error naming
  // the number. Several numbers share one folder on this platform.
  switch (n) {
    case 1:
      return user_dir(d, "MUSIC", "Music");
    case 2:
      return env_dir("XDG_CACHE_HOME", d.home / ".cache");
    case 3:
      return config_home(d);
    case 4:
    case 5:
      return env_dir("XDG_DATA_HOME", d.home / ".local/share");
    case 6:
      return d.documents;
    case 7:
      return user_dir(d, "DOWNLOAD", "Downloads");
    case 8:
      return user_dir(d, "PICTURES", "Pictures");
    case 9:
      return user_dir(d, "PUBLICSHARE", "Public");
    case 10:
      return user_dir(d, "VIDEOS", "Videos");
    case 12:
      return env_dir("TMPDIR", "/tmp");
    case 13:
      return d.config;
    case 14:
    case 15:
      return d.data;
    case 16:
      return d.cache;
    case 17:
      return d.logs;
    case 18:
      return user_dir(d, "DESKTOP", "Desktop");
    case 21:
      return d.home;
    case 22: {
      // Unlike the other environment folders this one has no fallback, so an unset or relative
      // value makes the folder unsupported.
      const char* v = std::getenv("XDG_RUNTIME_DIR");
      if (v != nullptr && *v == '/') return fs::path(v);
      return std::nullopt;
    }
    case 23:
      return user_dir(d, "TEMPLATES", "Templates");
    default:
      return std::nullopt;
  }
}

// Works on the text alone, so symbolic links are not followed. /a/b/../c/ normalizes to /a/c/ and
// then loses its trailing slash, while the root keeps its only one. An empty path becomes a dot.
std::string clean(fs::path p) {
  if (p.empty()) return ".";
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::expected<std::vector<std::string>, std::string> string_list(const json& args, std::string_view name) {
  // The key must be known to exist before `args[name]`, because indexing a const JSON object with
  // a missing key is undefined.
  if (!args.is_object() || !args.contains(name) || !args[name].is_array())
    return std::unexpected(fmt::format("invalid args: `{}` must be a list of strings", name));
  std::vector<std::string> out;
  for (const auto& v : args[name]) {
    if (!v.is_string()) return std::unexpected(fmt::format("invalid args: `{}` must be a list of strings", name));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The list a, /b, c gives /b/c. An empty list gives an empty path, which the callers handle.
fs::path joined(const std::vector<std::string>& parts) {
  fs::path p;
  for (const auto& part : parts)
    if (!part.empty()) p /= part;  // an absolute part starts over
  return p;
}

class PathPlugin : public Plugin {
 public:
  std::string name() const override { return "path"; }

  void handle(AppHandle& app, std::string_view command, const json& args, const CallScopes&,
              Responder respond) override {
    auto r = run(app, command, args);
    if (r)
      respond(std::move(*r));
    else
      respond(std::unexpected(json(std::move(r.error()))));
  }

 private:
  std::expected<json, std::string> run(AppHandle& app, std::string_view command, const json& args) {
    if (command == "resolve_directory") {
      // The argument must be a JSON integer; a number written as a string is refused.
      if (!args.is_object() || !args.contains("directory") || !args["directory"].is_number_integer())
        return std::unexpected(std::string("invalid args: `directory` must be a folder number"));
      int n = args["directory"].get<int>();
      auto dir = base_directory(app.dirs(), n);
      if (!dir) return std::unexpected(fmt::format("unknown or unsupported folder number {}", n));
      auto sub = plugins::optional_string_arg(args, "path");
      if (!sub) return std::unexpected(sub.error());
      // An absent, null or empty `path` leaves the folder itself as the answer.
      if (*sub && !(*sub)->empty()) *dir /= **sub;
      return json(clean(*dir));
    }
    if (command == "join" || command == "resolve") {
      auto parts = string_list(args, "paths");
      if (!parts) return std::unexpected(parts.error());
      fs::path p = joined(*parts);
      if (command == "resolve") {
        std::error_code ec;
        // A relative path is completed from the process's working directory. An empty one is
        // replaced by a dot first, so resolving nothing yields that directory once `clean` has
        // removed the dot.
        p = fs::absolute(p.empty() ? fs::path(".") : p, ec);
        if (ec) return std::unexpected("cannot resolve the path: " + ec.message());
      }
      return json(clean(p));
    }
    // The remaining commands share this argument, so it is read before the command name is
    // compared. An unknown command without a `path` is therefore answered with the argument error.
    auto path = string_arg(args, "path");
    if (!path) return std::unexpected(path.error());
    fs::path p(*path);
    if (command == "normalize") return json(clean(p));
    if (command == "is_absolute") return json(p.is_absolute());
    if (command == "dirname") {
      // Cleaning first matters: the parent of /a/b/ would otherwise be /a/b rather than /a. A bare
      // file name has no parent and is an error, while the root is its own parent.
      fs::path parent = fs::path(clean(p)).parent_path();
      if (parent.empty()) return std::unexpected(std::string("the path has no parent folder"));
      return json(parent.string());
    }
    if (command == "extname") {
      // Only the last extension counts, so a.tar.gz gives gz. A name such as .bashrc has none by
      // the library's rules and ends in the error below.
      std::string ext = fs::path(clean(p)).extension().string();
      if (ext.empty()) return std::unexpected(std::string("the path has no extension"));
      return json(ext.substr(1));
    }
    if (command == "basename") {
      std::string base = fs::path(clean(p)).filename().string();
      auto ext = plugins::optional_string_arg(args, "ext");
      if (!ext) return std::unexpected(ext.error());
      // The suffix is cut only when something remains: photo.png with .png gives photo, but a file
      // named just .png keeps its name.
      if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext))
        base.resize(base.size() - (*ext)->size());
      return json(base);
    }
    return std::unexpected(fmt::format("path has no command `{}`", command));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace quillbox::shell
