/*
 * Finds a command by name and runs it on a new thread, turning whatever it throws into a
 * plain-text reply. The caller gets its answer before the command has finished; the reply travels
 * only through the responder.
 */
#include "app/engine/dispatch_engine.hpp"

#include <exception>
#include <memory>

#include "shell/core/runtime.hpp"

namespace quillbox::app {

const Command* find_command(std::span<const Command> table, std::string_view name) {
  for (const Command& c : table)
    if (c.name == name) return &c;
  return nullptr;
}

bool dispatch(std::span<const Command> table, const std::string& name, shell::json args, shell::Responder respond,
              shell::AppHandle& app) {
  const Command* command = find_command(table, name);
  if (command == nullptr) return false;
  // The table outlives every call; the arguments move with the call.
  shell::spawn("command " + name, [command, args = std::move(args), respond = std::move(respond), &app] {
    shell::Reply reply;
    try {
      reply = command->run(app, args);
    } catch (const std::exception& e) {
      reply = std::unexpected(nlohmann::json("command " + std::string(command->name) + " failed: " + e.what()));
    } catch (...) {
      reply = std::unexpected(nlohmann::json("command " + std::string(command->name) + " failed"));
    }
    // Outside the try block, so an exception from respond itself cannot lead to a second answer.
    respond(std::move(reply));
  });
  return true;
}

}  // namespace quillbox::app
