#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "shell/core/app_handle.hpp"
#include "shell/core/ipc.hpp"

namespace quillbox::app {

// Matches the exact command name; on a match starts the command on a thread of its own and
// answers true at once (the task answers through respond). No match: false, nothing answered.
bool dispatch_command(const std::string& name, shell::json args, shell::Responder respond, shell::AppHandle& app);

// AbaninjaState and DownloadState behind fair mutexes, then SwidocState.
void place_states(shell::StateRegistry& states);

}  // namespace quillbox::app
