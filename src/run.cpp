#include "run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch.hpp"
#include "log/posthog/posthog.hpp"
#include "shell/window/shell.hpp"
#if __has_include("shell/plugins/plugins.hpp")
#include "shell/plugins/plugins.hpp"
#endif
#if __has_include("sqlite/sql_plugin.hpp")
#include "sqlite/migrations.hpp"
#include "sqlite/sql_plugin.hpp"
#endif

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

void setup_app(shell::AppHandle&) {
#if QB_HAVE_POSTHOG
  log::posthog::setup_posthog();
#endif
}

}  // namespace

void run(int argc, char** argv) {
  try {
    // 1. The history database's migrations.
#if QB_HAVE_MIGRATIONS && QB_HAVE_SQL_PLUGIN
    sqlite::MigrationMap migrations{{"sqlite:default.db", sqlite::history_migrations()}};
#endif
    // 2. The shell with its defaults.
    shell::Shell builder(argc, argv);
    // 3. Plugins, set up in this order.
#if QB_HAVE_MIGRATIONS && QB_HAVE_SQL_PLUGIN
    builder.plugin(sqlite::make_sql_plugin(std::move(migrations)));
#endif
#if QB_HAVE_updater_PLUGIN
    builder.plugin(shell::make_updater_plugin());
#endif
#if QB_HAVE_fs_PLUGIN
    builder.plugin(shell::make_fs_plugin());
#endif
#if QB_HAVE_dialog_PLUGIN
    builder.plugin(shell::make_dialog_plugin());
#endif
#if QB_HAVE_log_PLUGIN
    builder.plugin(shell::make_log_plugin());
#endif
#if QB_HAVE_notification_PLUGIN
    builder.plugin(shell::make_notification_plugin());
#endif
    builder.single_instance([](const std::vector<std::string>&) {});  // a second start is ignored
#if QB_HAVE_opener_PLUGIN
    builder.plugin(shell::make_opener_plugin());
#endif
#if QB_HAVE_path_PLUGIN
    builder.plugin(shell::make_path_plugin());
#endif
    // 4. Managed states.
#if QB_HAVE_PLACE_STATES
    app::place_states(builder.states());
#endif
    // 5. The command dispatcher.
#if QB_HAVE_DISPATCH
    builder.commands(&app::dispatch_command);
#endif
    // 6. The setup step.
    builder.setup(&setup_app);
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
