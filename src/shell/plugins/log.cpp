/*
 * Passes log messages from the page to the program's logger. setup() opens the logger in the app's
 * log folder, and handle() checks the level and the message before it writes, answering null on
 * success or a text naming the bad argument.
 */
#include <fmt/format.h>

#include "log/logger.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

// The page's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
std::optional<log::Level> level_of(const json& v) {
  // Only JSON integers count: 3 gives Info, while 3.0, "3" and 7 give no level and the call is
  // refused.
  if (!v.is_number_integer()) return std::nullopt;
  switch (v.get<int>()) {
    case 1:
      return log::Level::Trace;
    case 2:
      return log::Level::Debug;
    case 3:
      return log::Level::Info;
    case 4:
      return log::Level::Warn;
    case 5:
      return log::Level::Error;
    default:
      return std::nullopt;
  }
}

class LogPlugin : public Plugin {
 public:
  std::string name() const override { return "log"; }

  void setup(AppHandle& app) override { log::init_logger(app.dirs().logs); }

  void handle(AppHandle&, std::string_view command, const json& args, const CallScopes&, Responder respond) override {
    if (command != "log") {
      respond(std::unexpected(json(fmt::format("log has no command `{}`", command))));
      return;
    }
    auto level = args.is_object() && args.contains("level") ? level_of(args["level"]) : std::nullopt;
    if (!level) {
      respond(std::unexpected(json("invalid args: `level` must be a number from 1 to 5")));
      return;
    }
    auto message = plugins::string_arg(args, "message");
    if (!message) {
      respond(std::unexpected(json(message.error())));
      return;
    }
    // A location of app.js:12 makes the target webview:app.js:12. A location that is absent, empty
    // or not readable as a string is ignored, so the message is still logged.
    std::string target = "webview";
    if (auto loc = plugins::optional_string_arg(args, "location"); loc && *loc && !(*loc)->empty())
      target += ":" + **loc;
    log::write(*level, target, *message);
    respond(json(nullptr));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace quillbox::shell
