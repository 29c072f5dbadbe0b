#pragma once
#include <filesystem>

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

}  // namespace quillbox::shell
