// The one window with its web view: web context, view settings, the view's signals, and the
// compiled-in context (default window icon).
#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/core/permissions.hpp"
#include "shell/core/runtime.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/window/languages.hpp"
#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {

extern const unsigned char kDefaultIconPng[];
extern const std::size_t kDefaultIconPngSize;

// The window and package parts keep their default member values; only the icon needs work here,
// and create_window later hands its pixels to GTK.
Context generate_context() {
  Context c;
  GObjectPtr<GInputStream> in(
      g_memory_input_stream_new_from_data(kDefaultIconPng, static_cast<gssize>(kDefaultIconPngSize), nullptr));
  GError* error = nullptr;
  GObjectPtr<GdkPixbuf> png(gdk_pixbuf_new_from_stream(in.get(), nullptr, &error));
  if (!png) {
    std::string why = error != nullptr ? error->message : "unknown";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("the default window icon does not decode: " + why);
  }
  // Guarantees four bytes per pixel. A PNG without transparency decodes to three, and the row copy
  // below would then read the wrong widths.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(png.get(), FALSE, 0, 0, 0));
  const int w = gdk_pixbuf_get_width(rgba.get());
  const int h = gdk_pixbuf_get_height(rgba.get());
  if (w != 32 || h != 32) throw std::runtime_error(fmt::format("the default window icon is {}x{}, not 32x32", w, h));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* px = gdk_pixbuf_read_pixels(rgba.get());
  c.icon_size = 32;
  c.icon_rgba.reserve(32 * 32 * 4);
  // Rows are copied one by one because the stride may include padding. Each gives 32 * 4 = 128
  // bytes, so the packed result is 4096 bytes, with the stride of icon_size * 4 that create_window
  // assumes.
  for (int y = 0; y < h; ++y) c.icon_rgba.insert(c.icon_rgba.end(), px + y * stride, px + y * stride + w * 4);
  return c;
}

// Must run before create_window, which builds the view on this context. The scheme has to be
// registered by then as well, since the view's first load normally goes to a quillbox address.
void Shell::Impl::create_web_context() {
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", folders.webview.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
  web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* ctx = web_context.get();
  // WebKit wants the sandbox chosen before the context starts its first web process, so this stays
  // ahead of creating the view.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  // The context gets a bare pointer to this object with no destroy function, so the object must
  // outlive the scheme's use.
  webkit_web_context_register_uri_scheme(ctx, "quillbox", on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  // Secure makes WebKit treat the scheme like https, so the page is not denied features kept for
  // secure origins; CORS-enabled lets requests to it take part in cross-origin checks instead of
  // being refused for their scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillbox");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbox");
  g_signal_connect(ctx, "initialize-notification-permissions", G_CALLBACK(on_init_notification_permissions), this);

  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
  std::vector<std::string> langs = preferred_languages(names);
  // These pointers borrow the text of langs, which must stay alive and unchanged until the call
  // below. The closing null marks the end of the array for WebKit.
  std::vector<const gchar*> ptrs;
  for (const auto& l : langs) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(ctx, ptrs.data());
}

// Builds from the inside out: message channel, view, signals, window, and only then the first
// load. Needs web_context and context to be filled in already.
void Shell::Impl::create_window() {
  content_manager.reset(webkit_user_content_manager_new());
  // The signal's detail must match the handler name registered next. Connecting first means no
  // message can arrive without a receiver.
  g_signal_connect(content_manager.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager.get(), "ipc", nullptr);

  WebKitSettings* view_settings = webkit_settings_new();
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(view_settings, TRUE);  // development builds only
#endif
  // Under automation the page's console goes to standard output, where test logs keep it.
  if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(view_settings, TRUE);
  // The page is a form and lists: it needs no compositor. With one, each toast left
  // about a megabyte of layer and texture memory behind in the web process, and a long
  // session of downloads grew it without bound.
  webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The context, the content manager and the automation flag can only be given at construction, so
  // they are passed here and not through setters. The view takes its own reference to the
  // settings, which is why ours is dropped right after.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                      content_manager.get(), "settings", view_settings, "is-controlled-by-automation",
                                      automation ? TRUE : FALSE, nullptr));
  g_object_unref(view_settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Impl*>(d)->quit(); }), this);

  if (!context.icon_rgba.empty()) {
    // g_bytes_new copies the pixels and the pixbuf holds its own reference to the bytes, so the
    // icon does not depend on icon_rgba afterwards.
    GBytes* px = g_bytes_new(context.icon_rgba.data(), context.icon_rgba.size());
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, context.icon_size,
                                                         context.icon_size, context.icon_size * 4));
    g_bytes_unref(px);
    gtk_window_set_default_icon(icon.get());
  }

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const WindowConfig& wc = context.window;
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window, wc.label.c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Destroying the window also takes the view with it, so both raw pointers are cleared before
  // quit; code that runs later tests them for null.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* self = static_cast<Impl*>(d);
                     self->window = nullptr;
                     self->view = nullptr;
                     self->quit();
                   }),
                   this);
  // The dialogs speak the page's language, which its translation layer keeps under this key.
  set_page_language_source([this](std::function<void(std::string)> answer) {
    // The source can be asked after the window has gone. The callback is still called, so the
    // asker is not left waiting.
    if (view == nullptr) {
      answer("");
      return;
    }
    webkit_web_view_evaluate_javascript(
        view, "localStorage.getItem('i18nextLng')", -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // The callback travels through C as a heap pointer. Taking it into a unique_ptr first
          // frees it on each path out of this function.
          std::unique_ptr<std::function<void(std::string)>> answer(
              static_cast<std::function<void(std::string)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          std::string code;
          // A key that was never stored comes back as JavaScript null, and a failed script as a
          // null value; both skip this block and leave code as it was initialised.
          if (value != nullptr && jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            code = text;
            g_free(text);
          }
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr) g_error_free(error);
          (*answer)(code);
        },
        new std::function<void(std::string)>(std::move(answer)));
  });
  // Loading comes after the signals are connected, so the navigation guard and the event reset see
  // the very first page too.
  webkit_web_view_load_uri(view, wc.url.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Clears the pointers before destroying, so handlers run by the destruction find no window or
// view. The destroy handler still fires and calls quit. A second call does nothing.
void Shell::Impl::close_window() {
  if (window != nullptr) {
    GtkWidget* w = window;
    window = nullptr;
    view = nullptr;
    gtk_widget_destroy(w);
  }
}

// Turns a notification made by the page into the same kind of call the command channel routes, so
// the notification plugin's command handles both. No page waits for this reply, hence the
// responder only logs a failure.
gboolean Shell::Impl::on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  Call call{"plugin:notification|notify",
            json{{"options", {{"title", title != nullptr ? title : ""}, {"body", body != nullptr ? body : ""}}}}};
  run_guarded("notification", [&] {
    self->route(std::move(call), [](Reply r) {
      if (!r) record(log::Level::Warn, "quillbox::shell", fmt::format("notification not shown: {}", r.error().dump()));
    });
  });
  // The desktop shows it from here on; an open WebKit notification would keep the page's
  // object and both processes' bookkeeping alive for the rest of the session.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer n) {
        // Runs from the idle queue, after the signal handler has returned. The extra reference
        // taken below keeps the notification alive until then, and g_object_unref drops it once
        // this source is removed.
        webkit_notification_close(WEBKIT_NOTIFICATION(n));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(notification), g_object_unref);
  // TRUE tells WebKit the notification has been dealt with, so it does not show one of its own.
  return TRUE;
}

gboolean Shell::Impl::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Our own page may show notifications; every other request keeps WebKit's refusal.
  const char* uri = webkit_web_view_get_uri(view);
  // The address tested is that of the page in the view, and it is null until something has been
  // loaded, so such a request is not granted.
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr && is_app_uri(uri)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

// At the commit the new document replaces the old one, whose listeners are then void. Resetting
// when the load starts would be too early, as the old page is still running and a load can fail
// before the commit.
void Shell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->events.reset();
}

// Gives the page's origin its permission in advance, so it reads as granted without a request. The
// origin must match the address the page is loaded from; port 0 stands for none given.
void Shell::Impl::on_init_notification_permissions(WebKitWebContext* ctx, gpointer) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new("quillbox", "localhost", 0);
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
  // This frees only the list cells, so the origin's own reference is released separately.
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

// Connected only when automation is on. Tells the driver which application it controls, with the
// default package as version 2.0.23.
void Shell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context.package.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(self->context.package.major),
                                      static_cast<guint64>(self->context.package.minor),
                                      static_cast<guint64>(self->context.package.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // A session asking for a view gets the existing one, as the program has a single window. WebKit
  // accepts only a view built as controlled by automation, which create_window ensures from the
  // same flag.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Impl*>(d)->view;
                   }),
                   self);
}

}  // namespace quillbox::shell
