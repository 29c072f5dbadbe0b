#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app_handle.hpp"
#include "shell/core/ipc.hpp"

namespace quillbox::shell {

// The scopes the permission authority hands to a plugin with an allowed call.
struct Scope {
  std::vector<json> allow;
  std::vector<json> deny;
};
struct CallScopes {
  Scope command;  // the grant's command scope (empty when it has none)
  Scope global;   // the plugin's global scope
};

// One plugin answering "plugin:<name>|<command>" calls. The shell calls handle() only after
// the permission authority allowed the call; handle runs on a worker thread of its own and
// answers through the responder exactly once (a plain-string rejection on failure).
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Set-up at start, in registration order. Throwing makes the start fail (exit 101).
  virtual void setup(AppHandle& app) { (void)app; }
  virtual void handle(AppHandle& app, std::string_view command, const json& args, const CallScopes& scopes,
                      Responder respond) = 0;
};

}  // namespace quillbox::shell
