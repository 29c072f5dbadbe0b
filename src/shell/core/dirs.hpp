#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace quillbox::shell {

// The application's folders (XDG), derived from the identifier. Nothing is created here.
struct Dirs {
  std::filesystem::path config;     // $XDG_CONFIG_HOME/<identifier>       (default.db)
  std::filesystem::path logs;       // $XDG_DATA_HOME/<identifier>/logs    (Quillbox.log)
  std::filesystem::path webview;    // $XDG_DATA_HOME/<identifier>/webview (local storage)
  std::filesystem::path cache;      // $XDG_CACHE_HOME/<identifier>
  std::filesystem::path data;       // $XDG_DATA_HOME/<identifier>
  std::filesystem::path documents;  // XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME/Documents
  std::filesystem::path home;
};

// Resolved from the environment on each call.
Dirs resolve_dirs();

// Creates the folders the program and its web view write (configuration, data, log, web view
// data, cache) where they are missing. Answers an error naming the first that cannot serve:
// a file in its place or above it, or one the program may not write.
std::expected<void, std::string> prepare_dirs(const Dirs& d);

}  // namespace quillbox::shell
