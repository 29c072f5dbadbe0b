#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "shell/core/app_handle.hpp"
#include "shell/core/ipc.hpp"

namespace quillbox::app {

// One entry of a command table. The handler runs on the command's own thread and answers the
// reply; it reads its arguments and states first (see command_builder.hpp).
struct Command {
  std::string_view name;
  std::function<shell::Reply(shell::AppHandle& app, const shell::json& args)> run;
};

// Matches the name exactly (same length, same bytes) against the table. No match: false and
// nothing answered. Match: starts the command on a thread of its own and answers true at once;
// the thread answers through respond exactly once (a handler that throws is answered with a
// plain-text rejection), except for a handler that never returns. The arguments are moved to
// that thread as they were parsed, never converted or copied.
bool dispatch(std::span<const Command> table, const std::string& name, shell::json args, shell::Responder respond,
              shell::AppHandle& app);

const Command* find_command(std::span<const Command> table, std::string_view name);

}  // namespace quillbox::app
