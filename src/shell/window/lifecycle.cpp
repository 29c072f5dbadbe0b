// The program's life: the single-instance claim at start, the signals that end it, the exit step,
// the restart and the exit.
#include <fmt/format.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "shell/core/runtime.hpp"
#include "shell/core/settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {

Shell::Impl::~Impl() {
  set_page_language_source({});                                      // it asks this window's view
  if (crash_reload_timer != 0) g_source_remove(crash_reload_timer);  // it calls back into this
}

[[noreturn]] void Shell::Impl::restart() {
  if (std::this_thread::get_id() == main_thread) exec_again();
  run_on_main([this] {
    restart_requested = true;
    if (loop != nullptr) g_main_loop_quit(loop);
  });
  for (;;) ::pause();  // the main thread replaces the process
}

void Shell::Impl::claim_instance() {
  if (!on_second_start) return;
  auto dir = instance_dir();
  if (!dir) throw std::runtime_error(dir.error());
  auto claim = InstanceClaim::claim(*dir, settings().identifier, args);
  if (!claim) throw std::runtime_error(claim.error());
  if (claim->role() == InstanceClaim::Role::Secondary) {
    std::fflush(nullptr);
    ::_exit(0);
  }
  instance.emplace(std::move(*claim));
  instance_watch = g_unix_fd_add(
      instance->listen_fd(), G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        int fd = self->instance->accept_pending();
        if (fd >= 0) {
          SecondStart cb = *self->on_second_start;
          spawn("second start", [fd, cb] { cb(InstanceClaim::read_args(fd)); });
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

void Shell::Impl::release_instance() {
  if (instance_watch != 0) {
    g_source_remove(instance_watch);
    instance_watch = 0;
  }
  if (instance) instance->release();
}

// A logout (SIGTERM), Ctrl+C (SIGINT) or a closed terminal (SIGHUP) ends the program as a
// closed window does: the main loop ends, the exit step runs (a running download is cancelled,
// its rows closed and its temporaries removed), then the program exits. GLib takes the signal
// on the main loop, so the exit step never runs inside a signal handler.
void Shell::Impl::watch_signals() {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          record(log::Level::Info, "quillbox::shell", "ending on a signal, as for a closed window");
          self->quit();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

void Shell::Impl::quit() {
  quit_requested = true;
  if (loop != nullptr) g_main_loop_quit(loop);
}

void Shell::Impl::run_exit_step() {
  if (exit_step_ran || !exit_step) return;
  exit_step_ran = true;
  // Held by this thread while the step runs: what other threads hand to the main thread
  // meanwhile (events of a download that ends) waits in the queue instead of running on
  // their own thread, as GLib would do for a context that nobody owns.
  const bool owned = g_main_context_acquire(nullptr) != FALSE;
  try {
    exit_step(*this);
  } catch (const std::exception& e) {
    record(log::Level::Error, "quillbox::shell", fmt::format("the exit step failed: {}", e.what()));
  }
  if (owned) g_main_context_release(nullptr);
}

[[noreturn]] void Shell::Impl::exec_again() {
  run_exit_step();
  close_window();
  release_instance();
  log::flush();
  std::fflush(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An update renames the new program over ours; /proc/self/exe still names the old file
  // then ("... (deleted)"), so start what now lies at its path.
  std::string program = "/proc/self/exe";
  std::error_code ec;
  std::string target = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (!ec && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  if (!ec && ::access(target.c_str(), X_OK) == 0) program = target;
  ::execv(program.c_str(), argv.data());
  std::fprintf(stderr, "cannot restart the application: %s\n", std::strerror(errno));
  ::_exit(101);
}

[[noreturn]] void Shell::Impl::finish() {
  if (restart_requested) exec_again();
  run_exit_step();
  close_window();
  release_instance();
  log::flush();
  std::fflush(nullptr);
  // Detached worker threads (telemetry, downloads) may still run: skip static destructors.
  ::_exit(0);
}

}  // namespace quillbox::shell
