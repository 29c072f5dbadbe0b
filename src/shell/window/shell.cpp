#include "shell/window/shell.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <clocale>
#include <stdexcept>
#include <thread>

#include "shell/core/dirs.hpp"
#include "shell/core/settings.hpp"
#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {

Shell::Shell(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < argc; ++i) {
    impl_->args.emplace_back(argv[i]);
    if (i > 0 && std::string_view(argv[i]) == "--automation") impl_->automation = true;
  }
  impl_->main_thread = std::this_thread::get_id();
}

Shell::~Shell() = default;

void Shell::plugin(std::unique_ptr<Plugin> plugin) {
  std::string name = plugin->name();
  if (impl_->plugin_by_name.contains(name)) throw std::logic_error("plugin registered twice: " + name);
  impl_->plugin_by_name[name] = plugin.get();
  impl_->plugins.push_back(std::move(plugin));
}

void Shell::single_instance(SecondStart on_second_start) { impl_->on_second_start = std::move(on_second_start); }
StateRegistry& Shell::states() { return impl_->state_registry; }
void Shell::commands(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::before_window(SetupStep step) { impl_->claim_step = std::move(step); }
void Shell::setup(SetupStep step) { impl_->setup_step = std::move(step); }
void Shell::before_exit(SetupStep step) { impl_->exit_step = std::move(step); }

void Shell::run(Context context) {
  Impl& s = *impl_;
  // After a restart the WebKit processes of the previous run are our children; reap those
  // that already ended before anything of this run is spawned.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  s.context = std::move(context);
  s.main_thread = std::this_thread::get_id();
  install_platform_log();
  // Messages and character handling follow the user's locale; numbers stay "C" so that
  // parsing and printing of decimals never depends on it.
  gtk_disable_setlocale();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  // The window's class (WM_CLASS name and class, the Wayland app id) is the identifier, as is
  // the installed desktop entry's name, so the desktop matches the window to its entry and icon.
  g_set_prgname(settings().identifier.c_str());
  g_set_application_name(s.context.package.name.c_str());
  // First of all, so a second start touches neither the display, the database nor the log.
  s.claim_instance();
  // Before the web view is made: its sandbox cannot start on a folder that is a file.
  s.folders = resolve_dirs();
  if (auto ready = prepare_dirs(s.folders); !ready) throw std::runtime_error(ready.error());
  if (s.claim_step) s.claim_step(s);
  s.watch_signals();
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  // After the init, which sets the class to the capitalised program name.
  gdk_set_program_class(settings().identifier.c_str());
  // The web process starts while the plugins set up; the page reaches no command before the
  // main loop runs, and that is after the set-up.
  s.create_web_context();
  s.create_window();
  for (auto& p : s.plugins) {
    try {
      p->setup(s);
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("plugin {} failed to set up: {}", p->name(), e.what()));
    }
  }
  if (s.setup_step) s.setup_step(s);
  s.loop = g_main_loop_new(nullptr, FALSE);
  if (!s.quit_requested) g_main_loop_run(s.loop);
  s.finish();
}

}  // namespace quillbox::shell
