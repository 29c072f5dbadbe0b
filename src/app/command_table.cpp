/*
 * Maps command names to typed entries and hands calls to the engine. An entry lists its argument
 * keys and a small body; the builder reads the arguments, then the body fetches any state it needs
 * from the app handle and forwards to the module that does the work. A call comes in through
 * dispatch_command, which runs the matching entry on a thread of its own. place_states must have
 * filled the state registry before the first command that uses a state.
 */
#include "app/command_table.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "abaninja/commands.hpp"
#include "abaninja/state.hpp"
#include "app/dispatch.hpp"
#include "app/engine/command_builder.hpp"
#include "download/commands.hpp"
#include "swidoc/commands.hpp"
#include "swidoc/state.hpp"
#include "update/update_relaunch.hpp"

namespace quillbox::app {

namespace {

using shell::AppHandle;

// Hands out the mutex, not the state inside it, so the locking is left to the command that
// receives it.
abaninja::AbaninjaStateMutex& abaninja_state(AppHandle& app) {
  return app.states().get<abaninja::AbaninjaStateMutex>();
}
// No mutex around this one: commands run on threads of their own, so two of them can hold this
// reference at once.
swidoc::SwidocState& swidoc_state(AppHandle& app) { return app.states().get<swidoc::SwidocState>(); }

// Keys pair with the template types by position. One key too few still compiles, because the array
// is filled up with an empty key. Names must be unique, since the lookup stops at the first match.
const Command kCommands[] = {
    command<>("abaninja_is_signed_in", {},
              [](AppHandle& app) { return abaninja::abaninja_is_signed_in(abaninja_state(app)); }),
    command<std::string, std::string>("abaninja_sign_in", {"username", "password"},
                                      [](AppHandle& app, const std::string& username, const std::string& password) {
                                        return abaninja::abaninja_sign_in(abaninja_state(app), username, password);
                                      }),
    command<std::string>(
        "abaninja_otp", {"otp"},
        [](AppHandle& app, const std::string& otp) { return abaninja::abaninja_otp(abaninja_state(app), otp); }),
    command<std::optional<std::string>>("abaninja_tenants", {"withLogos"},
                                        [](AppHandle& app, const std::optional<std::string>& with_logos) {
                                          return abaninja::abaninja_tenants(abaninja_state(app), with_logos);
                                        }),
    command<domain::DownloadConfig>(
        "download_start", {"config"},
        [](AppHandle& app, const domain::DownloadConfig& config) { return download::download_start(app, config); }),
    command<std::uint32_t>(
        "download_retry", {"downloadId"},
        [](AppHandle& app, std::uint32_t download_id) { return download::download_retry(app, download_id); }),
    command<>("download_cancel", {}, [](AppHandle& app) { download::download_cancel(app); }),
    command<domain::Document, domain::DownloadConfig>(
        "download_path", {"document", "config"},
        [](AppHandle&, const domain::Document& document, const domain::DownloadConfig& config) {
          return download::download_path(document, config);
        }),
    command<>("swidoc_silent_sign_in", {},
              [](AppHandle& app) { return swidoc::swidoc_silent_sign_in(swidoc_state(app)); }),
    command<std::string>(
        "swidoc_sign_in", {"token"},
        [](AppHandle& app, const std::string& token) { return swidoc::swidoc_sign_in(swidoc_state(app), token); }),
    command<>("swidoc_sign_out", {}, [](AppHandle& app) { swidoc::swidoc_sign_out(swidoc_state(app)); }),
    // Restarts the program; never answers.
    command<std::string, std::string>(
        "update_relaunch", {"newVersion", "oldVersion"},
        [](AppHandle& app, const std::string& new_version, const std::string& old_version) {
          update::update_relaunch(app, new_version, old_version);
        }),
};

}  // namespace

// The view is over static storage, so a running command may keep a pointer to its entry.
std::span<const Command> command_table() { return kCommands; }

bool dispatch_command(const std::string& name, shell::json args, shell::Responder respond, shell::AppHandle& app) {
  return dispatch(command_table(), name, std::move(args), std::move(respond), app);
}

}  // namespace quillbox::app
