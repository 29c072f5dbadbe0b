#include "run.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/dispatch.hpp"
#include "download/commands.hpp"
#include "download/process/persistence.hpp"
#include "log/logger.hpp"
#include "log/posthog/posthog.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/window/shell.hpp"
#include "sqlite/database_lock.hpp"
#include "sqlite/history_schema.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"

namespace quillbox {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(101);
}

struct ContextJob {
  std::optional<shell::Context> context;
  bool panicked = false;
};

// The context is built on a thread of its own with a large stack, as the asset and permission
// tables are big; the caller waits for it.
shell::Context build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          auto* j = static_cast<ContextJob*>(p);
          try {
            j->context = shell::generate_context();
          } catch (...) {
            j->panicked = true;
          }
          return nullptr;
        },
        &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail(std::string("failed to spawn the context thread with an 8 MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) fail("building the generated application context panicked during creation");
  return std::move(*job.context);
}

// A history whose tables are gone or altered would fail every download; say so and stop, as
// for a database that cannot be opened.
void check_history(shell::AppHandle& app) {
  auto pool = sqlite::resolve_connection(app);
  if (!pool) throw std::runtime_error("the history database sqlite:default.db is not loaded");
  auto checked = pool->with_connection([](sqlite::Connection& c) { return sqlite::check_history_schema(c); });
  if (checked) return;
  std::string message = fmt::format("the history database {} is damaged: {}", pool->file().string(), checked.error());
  log::write(log::Level::Error, "quillbox::sqlite", message);
  log::flush();
  throw std::runtime_error(message);
}

// Held for the program's life: one program at a time on the history, whatever runtime folder
// (login session, terminal) each was started from. The single-instance lock cannot see a
// program of another runtime folder, and such a program cannot be handed over to.
struct HistoryLock {
  sqlite::DatabaseLock lock;
};

void lock_history(shell::AppHandle& app) {
  const auto file = sqlite::database_file(app, sqlite::kHistoryDb);
  auto lock = sqlite::DatabaseLock::take(file);
  if (!lock && lock.error().held_elsewhere)
    throw std::runtime_error(fmt::format(
        "the history database {} is in use by another running Quillbox{}; only one may use it at a time, so close "
        "that one first",
        file.string(), lock.error().holder.empty() ? "" : fmt::format(" (process {})", lock.error().holder)));
  if (!lock) throw std::runtime_error(fmt::format("cannot lock the history database: {}", lock.error().message));
  app.states().manage<HistoryLock>(HistoryLock{std::move(*lock)});
}

// The setup step: the history's schema is checked; downloads left Running by a process that
// did not end them (killed, crashed, powered off) are closed, only while this program holds
// the history (rows left Running may otherwise be another program's download in progress)
// and before the page can read the history; then telemetry starts.
void setup_app(shell::AppHandle& app) {
  check_history(app);
  if (app.states().try_get<HistoryLock>() == nullptr) throw std::logic_error("the history is not locked");
  (void)download::DownloadPersistence::close_interrupted(app);
  log::posthog::setup_posthog();
}

// Closing the window ends a running download the normal way (rows closed, temporaries gone)
// before the program exits.
void before_exit(shell::AppHandle& app) { download::download_cancel(app); }

}  // namespace

void run(int argc, char** argv) {
  try {
    // 1. The history database's migrations.
    sqlite::MigrationMap migrations{{"sqlite:default.db", sqlite::history_migrations()}};
    // 2. The shell with its defaults.
    shell::Shell builder(argc, argv);
    // 3. Plugins, set up in this order.
    builder.plugin(sqlite::make_sql_plugin(std::move(migrations)));
    builder.plugin(shell::make_updater_plugin());
    builder.plugin(shell::make_fs_plugin());
    builder.plugin(shell::make_dialog_plugin());
    builder.plugin(shell::make_log_plugin());
    builder.plugin(shell::make_notification_plugin());
    builder.single_instance([](const std::vector<std::string>&) {});  // a second start is ignored
    builder.plugin(shell::make_opener_plugin());
    builder.plugin(shell::make_path_plugin());
    // 4. Managed states.
    app::place_states(builder.states());
    // 5. The command dispatcher.
    builder.commands(&app::dispatch_command);
    // The history's own lock, before the window and the SQL plugin open it.
    builder.before_window(&lock_history);
    // 6. The setup step.
    builder.setup(&setup_app);
    builder.before_exit(&before_exit);
    // 7. The application context, built on its own thread.
    shell::Context context = build_context();
    // 8. The event loop; it ends the process itself.
    builder.run(std::move(context));
  } catch (const std::exception& e) {
    fail(std::string("error while running the application: ") + e.what());
  } catch (...) {
    fail("error while running the application: unknown error");
  }
}

}  // namespace quillbox
