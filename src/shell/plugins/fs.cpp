#include <fmt/format.h>

#include "shell/plugins/plugins.hpp"
#include "shell/plugins/util.hpp"

namespace quillbox::shell {
namespace {

// The file-system commands are granted, but the window's set allows them no path, and neither
// the front end nor the back end uses them: every call is refused.
class FsPlugin : public Plugin {
 public:
  std::string name() const override { return "fs"; }

  void handle(AppHandle&, std::string_view command, const json& args, const CallScopes& scopes,
              Responder respond) override {
    if (command == "read_text_file_lines_next") {
      respond(std::unexpected(json("the file handle is unknown")));
      return;
    }
    auto path = plugins::string_arg(args, "path");
    if (!path) {
      respond(std::unexpected(json(path.error())));
      return;
    }
    bool allowed = plugins::scope_allows(scopes.command.allow, scopes.command.deny, "path", *path, true) ||
                   plugins::scope_allows(scopes.global.allow, scopes.global.deny, "path", *path, true);
    if (!allowed) {
      respond(std::unexpected(json(fmt::format("forbidden path: {}", *path))));
      return;
    }
    respond(std::unexpected(json(fmt::format("fs|{} is not available in this application", command))));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace quillbox::shell
