#pragma once
#include <functional>
#include <string>

#include "shell/core/dirs.hpp"
#include "shell/core/ipc.hpp"
#include "shell/core/state_registry.hpp"

namespace quillbox::shell {

// What application code sees of the running shell. The window implements it; tests use a
// recording implementation. No GTK type appears here.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Send an event to every listener of the page. Any thread; never blocks on the page.
  virtual void emit(const std::string& event, const json& payload) = 0;

  // Leave the main loop, release the instance lock, flush logs and exec the program again.
  // Does not return. Any thread.
  [[noreturn]] virtual void restart() = 0;

  // Run fn on the main (GTK) thread. Any thread; does not wait.
  virtual void run_on_main(std::function<void()> fn) = 0;

  virtual StateRegistry& states() = 0;
  virtual const Dirs& dirs() const = 0;

  // A channel argument of a call ({"__channel__": id}) turned into a sender; null when the
  // value is not a channel.
  virtual ChannelSend channel(const json& arg) = 0;
};

}  // namespace quillbox::shell
