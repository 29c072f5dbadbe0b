// A web process that ends unexpectedly: the page is loaded again, at most once per pause.
#include <fmt/format.h>

#include <chrono>

#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {
namespace {

// A page that dies at once after loading would otherwise restart its web process in a tight
// loop; after the first reload the next one waits this long.
constexpr std::chrono::seconds kCrashReloadPause{10};

}  // namespace

void Shell::Impl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                         : "it was terminated";
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    record(log::Level::Error, "quillbox::shell", fmt::format("web process ended: {}", why));
    return;
  }
  self->events.reset();  // the listeners of the dead page are gone with it
  if (self->crash_reload_timer != 0) {
    record(log::Level::Error, "quillbox::shell",
           fmt::format("web process ended unexpectedly ({}); a reload of the page is already due", why));
    return;
  }
  auto since = std::chrono::steady_clock::now() - self->last_crash_reload;
  if (!self->crash_reloaded || since >= kCrashReloadPause) {
    record(log::Level::Error, "quillbox::shell",
           fmt::format("web process ended unexpectedly ({}); reloading the page", why));
    self->reload_after_crash();
    return;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(kCrashReloadPause - since);
  record(log::Level::Error, "quillbox::shell",
         fmt::format("web process ended unexpectedly ({}) again soon after a reload; reloading the page in {} ms", why,
                     wait.count()));
  self->crash_reload_timer = g_timeout_add(
      static_cast<guint>(wait.count()),
      [](gpointer d) -> gboolean {
        auto* s = static_cast<Impl*>(d);
        s->crash_reload_timer = 0;
        s->reload_after_crash();
        return G_SOURCE_REMOVE;
      },
      self);
}

// The start screen of a fresh page load restores the session as at start.
void Shell::Impl::reload_after_crash() {
  if (view == nullptr) return;
  crash_reloaded = true;
  last_crash_reload = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view, context.window.url.c_str());
}

}  // namespace quillbox::shell
