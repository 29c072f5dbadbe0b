#pragma once
// The desktop shell: one GTK window with the web view, the asset scheme, the command channel
// and the plugins. Nothing of GTK or WebKit shows here; the implementation is shell_impl.hpp
// and the files around it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/app_handle.hpp"
#include "shell/core/plugin.hpp"

namespace quillbox::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Quillbox";
  std::string url = "quillbox://localhost/";
  int width = 860;
  int height = 710;
  int min_width = 640;
  int min_height = 480;
};

struct PackageInfo {
  std::string name = "Quillbox";
  int major = 2, minor = 0, patch = 23;
  std::string authors = "you";
  std::string description = "Quillbox";
  std::string executable = "quillbox";
};

// What the program carries compiled in: the window, the package and the default window icon
// (raw RGBA, icon_size x icon_size). Assets and permissions are compiled-in tables reached
// through assets::serve and check_permission.
struct Context {
  WindowConfig window;
  PackageInfo package;
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 0;
};

// Builds the context; throws when the embedded icon cannot be decoded.
Context generate_context();

// Answers true when it took the call (and will answer through the responder). The arguments
// are handed over as parsed, by move.
using CommandHandler = std::function<bool(const std::string& name, json args, Responder respond, AppHandle& app)>;
using SetupStep = std::function<void(AppHandle& app)>;
using SecondStart = std::function<void(const std::vector<std::string>& args)>;

class Shell {
 public:
  Shell(int argc, char** argv);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Set up in registration order when run() starts.
  void plugin(std::unique_ptr<Plugin> plugin);
  // Only one program runs: a later start hands its arguments to on_second_start and exits 0.
  void single_instance(SecondStart on_second_start);
  StateRegistry& states();
  void commands(CommandHandler handler);
  // Runs once at start after the single-instance claim and the folders' check, before the
  // display, the window or any plugin is touched; what it throws ends the start.
  void before_window(SetupStep step);
  void setup(SetupStep step);
  // Runs once when the main loop has ended (window closed, SIGTERM, SIGINT or SIGHUP, restart),
  // before the program exits, so work still running can end properly first.
  void before_exit(SetupStep step);

  // Starts the application and runs the main loop on the calling thread; ends the process
  // itself. Throws std::runtime_error with the diagnostic when start-up fails.
  [[noreturn]] void run(Context context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillbox::shell
