/*
 * Runs a callable through GLib's default main context, at once if the calling thread already owns
 * that context.
 */
#include <glib.h>

#include <functional>

#include "shell/core/runtime.hpp"
#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {

void invoke_on_main(std::function<void()> fn) {
  // The heap copy outlives this call; the destroy notifier deletes it.
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded("main thread task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillbox::shell
