#pragma once
// The shell's plugins that the front end reaches as "plugin:NAME|CMD". Each answers JSON,
// rejects with a plain text, and is only called after the permission authority allowed the call.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/plugin.hpp"

namespace quillbox::shell {

// What the updater checks against and where it installs. The defaults come from settings()
// and the running program; tests point them at a stand-in and a temporary "program" file.
// The package is held in memory until its signature is checked; our program is about a
// quarter of this, so a larger answer is no update of ours.
inline constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;

struct UpdaterOptions {
  std::string endpoint;  // with the {{target}}, {{arch}}, {{current_version}} placeholders
  std::string pubkey;    // base64 of the minisign public-key file
  std::string current_version;
  std::string target;                    // "linux"
  std::string arch;                      // "x86_64", "aarch64", ...
  std::filesystem::path install_target;  // the executable that an update replaces
  std::size_t max_package = kMaxPackageBytes;
};
UpdaterOptions default_updater_options();

std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options);
std::unique_ptr<Plugin> make_fs_plugin();
std::unique_ptr<Plugin> make_dialog_plugin();

// How the dialogs learn the page's interface language (its translation layer's code, such as
// "de" or "fr-CH"; empty when unknown), so their buttons speak it. The window installs the
// source; it is called on the main thread and answers there. Without one, or with an empty
// answer, the dialogs follow the process's locale.
using PageLanguageSource = std::function<void(std::function<void(std::string)>)>;
void set_page_language_source(PageLanguageSource source);
std::unique_ptr<Plugin> make_log_plugin();
std::unique_ptr<Plugin> make_notification_plugin();
std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_path_plugin();

}  // namespace quillbox::shell
