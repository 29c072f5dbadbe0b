/*
 * Shows a web page in a GTK window and joins it to native commands and plugins. A call from the
 * page arrives as a script message, is parsed and routed to the command handler, the event
 * commands or a plugin, and is settled through a shared reply object; events and channel messages
 * go the other way as JavaScript calls made on the main thread. The generation number of the
 * listener registry ties such messages to one page load, so late ones are dropped. Start-up has a
 * fixed order, from the instance claim to the main loop, and the process then ends by exit or by
 * exec, not by returning.
 */
#include "shell/window/shell.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "log/logger.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/dirs.hpp"
#include "shell/core/permissions.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/settings.hpp"
#include "shell/plugins/plugins.hpp"
#include "shell/window/call_message.hpp"
#include "shell/window/event_registry.hpp"
#include "shell/window/gobject_ptr.hpp"
#include "shell/window/languages.hpp"
#include "shell/window/single_instance.hpp"

namespace quillbox::shell {

extern const unsigned char kDefaultIconPng[];
extern const std::size_t kDefaultIconPngSize;

namespace {

void record(log::Level level, std::string_view target, std::string_view message) { log::write(level, target, message); }
void flush_log() { log::flush(); }

// --- main-thread door ---------------------------------------------------------------------

void invoke_on_main(std::function<void()> fn) {
  // GLib's C callback carries a single pointer, so the callable moves to the heap and the destroy
  // notifier frees it. If the calling thread owns the default context the task runs before this
  // function returns; code that holds a lock here must expect that.
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded("main thread task", *static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// --- GLib, GTK and WebKit log records -----------------------------------------------------

// "gtk::Gtk", "glib::GLib-GObject", "webkit::WebKit": the logger's filter knows these prefixes.
std::string log_target(const std::string& domain) {
  if (domain.empty()) return "glib::default";
  // The prefix is the leading run of ASCII letters in lower case. "GLib-GObject" stops at the dash
  // and gives "glib::GLib-GObject"; a domain that starts with a digit or dash has no such run and
  // falls back to "glib".
  std::string prefix;
  for (char ch : domain) {
    if (!g_ascii_isalpha(ch)) break;
    prefix.push_back(g_ascii_tolower(ch));
  }
  if (prefix.empty()) prefix = "glib";
  return prefix + "::" + domain;
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  // Their warnings and debug chatter stay out of our log; errors and criticals go in.
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0) return G_LOG_WRITER_HANDLED;
  std::string domain;
  std::string message;
  // Fields come in no fixed order, so the loop looks at all of them; if a key occurs twice the
  // later value wins. A record without a domain keeps the empty string, which log_target turns
  // into "glib::default".
  for (gsize i = 0; i < n; ++i) {
    const char* v = static_cast<const char*>(fields[i].value);
    if (v == nullptr) continue;
    std::string_view key = fields[i].key;
    // A negative length marks a NUL-terminated string. Otherwise the length counts the bytes and
    // there may be no terminator, so the text must be built from pointer and size.
    std::string text =
        fields[i].length < 0 ? std::string(v) : std::string(v, static_cast<std::size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") domain = text;
    if (key == "MESSAGE") message = text;
  }
  record(log::Level::Error, log_target(domain), message);
  return G_LOG_WRITER_HANDLED;
}

// --- one pending reply of the command channel ----------------------------------------------

// Holds WebKit's reply object until the call is answered, exactly once. If every copy of the
// responder is dropped unanswered the page still gets a rejection instead of waiting forever.
class PendingReply {
 public:
  // The signal only lends both objects, while an answer may come long after it returned, so a
  // reference to each is taken here. The task queued by answer() gives them back, not the
  // destructor.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // After a real answer this call finds the flag set and does nothing.
  ~PendingReply() { answer(std::unexpected(json("the call ended without an answer"))); }

  void answer(Reply reply) {
    // Responders may be called from several threads. The atomic exchange lets exactly one caller
    // see false and go on, so the references are released once and later answers are ignored.
    if (answered_.exchange(true)) return;
    std::string text = envelope(reply);
    WebKitScriptMessageReply* r = reply_;
    JSCContext* js = js_;
    // The task captures the raw pointers and not this: the object may be gone before the main
    // thread gets to it, above all when the destructor is the caller. The references taken in the
    // constructor keep both pointers valid until the task drops them.
    invoke_on_main([r, js, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(js);
    });
  }

 private:
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

// Reads a whole, non-negative number, whichever of the three number forms the JSON library stored
// it in. 7 and 7.0 both give 7, while -1, 7.5 and "7" are refused. On false, out keeps its old
// value.
bool read_u64(const json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. The limit is 2^53 - 1, up to which a double holds each integer exactly.
    // Casting back finds fractions: 7.5 becomes 7, which differs from 7.5.
    if (d >= 0 && d <= 9007199254740991.0 && static_cast<double>(static_cast<std::uint64_t>(d)) == d) {
      out = static_cast<std::uint64_t>(d);
      return true;
    }
  }
  return false;
}

}  // namespace

// --- the shell -----------------------------------------------------------------------------

struct Shell::Impl final : AppHandle {
  // The whole command line, program name included. The instance claim receives it and exec_again()
  // passes it on, so a restarted program gets the same options.
  std::vector<std::string> args;
  bool automation = false;
  std::vector<std::unique_ptr<Plugin>> plugins;
  // Borrowed pointers into plugins, which owns the objects. Nothing is erased from either, so a
  // pointer found here stays valid as long as this object lives.
  std::map<std::string, Plugin*, std::less<>> plugin_by_name;
  // Empty means that no single-instance claim is made at all.
  std::optional<SecondStart> on_second_start;
  std::optional<InstanceClaim> instance;
  // Source id of the watch on the claim's listening descriptor; 0 when there is none.
  guint instance_watch = 0;
  StateRegistry state_registry;
  Dirs folders;
  CommandHandler command_handler;
  SetupStep setup_step;
  SetupStep exit_step;
  bool exit_step_ran = false;
  Context context;
  EventRegistry events;
  // Compared in restart() to tell whether the caller may replace the process itself or has to ask
  // this thread to do it.
  std::thread::id main_thread;

  // Null until run() has finished the set-up.
  GMainLoop* loop = nullptr;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content_manager;
  // Window and view are cleared together, by the "destroy" handler or by close_window(). Code that
  // may run late, such as queued events, must test view for null first.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  // Set on the main thread before the loop is told to end; finish() reads it to choose between
  // exec and exit.
  bool restart_requested = false;
  // Reloads after the web process ended unexpectedly.
  bool crash_reloaded = false;
  // Means something only once crash_reloaded is true.
  std::chrono::steady_clock::time_point last_crash_reload{};
  // Source id of a delayed reload; not 0 means that one is already due.
  guint crash_reload_timer = 0;

  ~Impl() override {
    set_page_language_source({});  // it asks this window's view
    if (crash_reload_timer != 0) g_source_remove(crash_reload_timer);  // it calls back into this
  }

  // AppHandle ---------------------------------------------------------------------------
  void emit(const std::string& event, const json& payload) override {
    // The replace handler puts a substitution character in the place of invalid UTF-8, where the
    // default handler would throw. The text is made on the calling thread, so the payload need not
    // outlive this call.
    std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
    // Taken now and compared again in the task. If a new page commits in between, reset() has
    // raised the number, and the handler ids of the old page are not called in the new one.
    const std::uint64_t generation = events.generation();
    run_on_main([this, event, text = std::move(text), generation] {
      if (generation != events.generation()) return;  // the page that listened is gone
      for (std::uint64_t handler : events.handlers(event)) dispatch_to_page(handler, event, text);
    });
  }

  [[noreturn]] void restart() override {
    // The main thread must not take the path below, because it would wait for itself. Any other
    // thread sets the flag, ends the loop and lets finish() do the exec.
    if (std::this_thread::get_id() == main_thread) exec_again();
    run_on_main([this] {
      restart_requested = true;
      if (loop != nullptr) g_main_loop_quit(loop);
    });
    // pause() returns after a handled signal, hence the loop: a function marked noreturn must not
    // come back.
    for (;;) ::pause();  // the main thread replaces the process
  }

  void run_on_main(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }
  StateRegistry& states() override { return state_registry; }
  const Dirs& dirs() const override { return folders; }

  ChannelSend channel(const json& arg) override {
    // Turns an argument such as {"__channel__": 7} into a sender for page handler 7. For any other
    // shape the result is nullptr, so a caller has to test it before sending.
    if (!arg.is_object()) return nullptr;
    auto it = arg.find("__channel__");
    std::uint64_t id = 0;
    if (it == arg.end() || !read_u64(*it, id)) return nullptr;
    // Taken when the channel is made, not at each send as in emit(): the handler id belongs to the
    // page that passed it, so after a reload this sender stays silent for good.
    const std::uint64_t generation = events.generation();
    return [this, id, generation](const json& message) {
      std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
      run_on_main([this, id, generation, text = std::move(text)] {
        if (generation == events.generation()) dispatch_to_page(id, "__channel__", text);
      });
    };
  }

  // Page side -----------------------------------------------------------------------------
  void dispatch_to_page(std::uint64_t handler, const std::string& event, const std::string& payload_json) {
    if (view == nullptr) return;
    static constexpr const char* kBody =
        "const ipc = window.__QUILLBOX_IPC__;"
        "if (ipc && typeof ipc.dispatch === 'function') ipc.dispatch(handler, event, JSON.parse(payload));";
    // The values travel as named arguments of the script body and are not pasted into its text, so
    // quotes or line breaks in a payload need no escaping. The payload stays JSON text until the
    // page parses it.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Sent as a double, the form of a JavaScript number; read_u64 accepts that form when the page
    // sends an id back.
    g_variant_builder_add(&b, "{sv}", "handler", g_variant_new_double(static_cast<double>(handler)));
    g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, kBody, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          // The finish call collects the result and the error, both of which belong to this
          // callback. A failed delivery is logged and not repeated, and the code that emitted the
          // event does not learn of it.
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (v != nullptr) g_object_unref(v);
          if (error != nullptr) {
            record(log::Level::Warn, "quillbox::shell", fmt::format("event delivery failed: {}", error->message));
            g_error_free(error);
          }
        },
        nullptr);
  }

  // Tells check_permission whether the current page is the program's own. No view or no address
  // yet counts as not local.
  bool page_is_local() const {
    if (view == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_app_uri(uri);
  }

  // Calls ---------------------------------------------------------------------------------
  void route(Call call, const Responder& respond) {
    // A command that is no plugin call goes to the command handler on the calling thread, so for
    // page calls a slow handler holds up the main loop. It may keep a copy of respond and answer
    // later; false means that it does not know the command.
    if (!is_plugin_call(call.cmd)) {
      bool taken = false;
      try {
        taken = command_handler && command_handler(call.cmd, std::move(call.args), respond, *this);
      } catch (const std::exception& e) {
        // Only call.args was moved away, so call.cmd can still be named in the message.
        respond(std::unexpected(json(fmt::format("command {} failed: {}", call.cmd, e.what()))));
        return;
      }
      if (!taken) respond(std::unexpected(json(fmt::format("command {} not found", call.cmd))));
      return;
    }
    auto key = split_plugin_key(call.cmd);
    if (!key) {
      respond(std::unexpected(json(fmt::format("invalid plugin command {}", call.cmd))));
      return;
    }
    // Comes before the event branch and the plugin lookup, so both are reached only with
    // permission. It also has to stay on this thread, as page_is_local() asks the web view.
    auto scopes = check_permission(call.cmd, context.window.label, page_is_local());
    if (!scopes) {
      respond(std::unexpected(json(scopes.error())));
      return;
    }
    // The event commands only touch the registry, so they are answered right here without a
    // spawned task.
    if (key->plugin == "event") {
      respond(event_command(key->command, call.args));
      return;
    }
    auto it = plugin_by_name.find(key->plugin);
    if (it == plugin_by_name.end()) {
      respond(std::unexpected(json(fmt::format("plugin {} not found", key->plugin))));
      return;
    }
    Plugin* plugin = it->second;
    // The task owns its arguments, scopes and responder, because route() returns before it need be
    // done. An exception is caught inside the task, where respond is still at hand, so the page
    // gets the message as a rejection.
    spawn(call.cmd,
          [this, plugin, command = key->command, args = std::move(call.args), scopes = std::move(*scopes), respond] {
            try {
              plugin->handle(*this, command, args, scopes, respond);
            } catch (const std::exception& e) {
              respond(std::unexpected(json(e.what())));
            }
          });
  }

  Reply event_command(const std::string& command, const json& args) {
    auto event = args.find("event");
    // Checked first because both commands need a name. The reference taken below points into args,
    // which stays alive for the whole call.
    if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
      return std::unexpected(
          json(fmt::format("invalid args `event` for command `{}`: a non-empty event name", command)));
    const std::string& name = event->get_ref<const std::string&>();
    if (command == "listen") {
      auto h = args.find("handler");
      std::uint64_t handler = 0;
      if (h == args.end() || !read_u64(*h, handler))
        return std::unexpected(json("invalid args `handler` for command `listen`: a callback id"));
      return json(events.listen(name, handler));
    }
    if (command == "unlisten") {
      auto h = args.find("eventId");
      std::uint64_t id = 0;
      if (h == args.end() || !read_u64(*h, id))
        return std::unexpected(json("invalid args `eventId` for command `unlisten`: an event id"));
      // The result is dropped on purpose of the protocol: removing a listener that is not
      // registered is answered with null, just like a successful removal.
      events.unlisten(name, id);
      return json(nullptr);
    }
    return std::unexpected(json(fmt::format("command event|{} not found", command)));
  }

  // WebKit signals ------------------------------------------------------------------------
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Shared by all copies of respond. When the last copy goes without having answered, the
    // destructor of PendingReply rejects the call.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    Responder respond = [pending](Reply r) { pending->answer(std::move(r)); };
    if (!jsc_value_is_string(value)) {
      respond(std::unexpected(json("a call must be sent as JSON text")));
      return TRUE;
    }
    // As bytes: the C string ends at a NUL the page may have put in, hiding what follows it.
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> text(jsc_value_to_string_as_bytes(value), &g_bytes_unref);
    // Stays 0 when there are no bytes; parse_call then gets an empty view, so the view never has
    // to be built from a null pointer.
    gsize size = 0;
    const auto* chars = text ? static_cast<const char*>(g_bytes_get_data(text.get(), &size)) : nullptr;
    auto call = parse_call(chars == nullptr ? std::string_view() : std::string_view(chars, size));
    if (!call) {
      respond(std::unexpected(json(call.error())));
      return TRUE;
    }
    // Nothing may unwind through WebKit's C frames.
    try {
      self->route(std::move(*call), respond);
    } catch (const std::exception& e) {
      respond(std::unexpected(json(e.what())));
    }
    return TRUE;
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Stays empty for a foreign address, a missing path or an asset that is not found, and all of
    // these lead to the same 404 answer.
    std::optional<assets::ServedAsset> asset;
    if (uri != nullptr && is_app_uri(uri) && path != nullptr) {
      run_guarded("asset request", [&] { asset = assets::serve(assets::embedded_table(), path); });
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    int status = 200;
    std::string content_type;
    // On the heap because the GBytes made below points into this string without copying it. The
    // free function deletes it once the last reference to the bytes is dropped, which may be after
    // this function has returned.
    auto* body = new std::string();
    if (asset) {
      content_type = asset->content_type;
      *body = std::move(asset->body);
      if (asset->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
    } else {
      status = 404;
      content_type = "text/plain; charset=utf-8";
      *body = "not found";
    }
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes, so ours can go at once.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // FALSE leaves the decision to WebKit, as for response decisions, which are not examined here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
    // Keeps the view on the program's own pages. A link that asks for a new window is refused even
    // if it points to an app address, and a request without an address is refused as well; only an
    // app address in the same window passes.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    // Built as if the page had called the notification plugin itself, so the same permission check
    // and the same path through route() apply. A missing title or body becomes an empty string.
    Call call{"plugin:notification|notify",
              json{{"options", {{"title", title != nullptr ? title : ""}, {"body", body != nullptr ? body : ""}}}}};
    run_guarded("notification", [&] {
      // No page call waits for this answer, so a refusal or failure can only be logged.
      self->route(std::move(call), [](Reply r) {
        if (!r)
          record(log::Level::Warn, "quillbox::shell", fmt::format("notification not shown: {}", r.error().dump()));
      });
    });
    // The desktop shows it from here on; an open WebKit notification would keep the page's
    // object and both processes' bookkeeping alive for the rest of the session.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer n) {
          webkit_notification_close(WEBKIT_NOTIFICATION(n));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(notification), g_object_unref);
    return TRUE;
  }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    // Our own page may show notifications; every other request keeps WebKit's refusal.
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr && is_app_uri(uri)) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Commit is the moment at which the new document replaces the old one. Clearing earlier would
    // silence a page that stays when a load fails before that point; clearing at the finish would
    // drop listeners the new page had already added.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->events.reset();
  }

  static void on_init_notification_permissions(WebKitWebContext* ctx, gpointer) {
    // Port 0 stands for the scheme's default port.
    WebKitSecurityOrigin* origin = webkit_security_origin_new("quillbox", "localhost", 0);
    GList* allowed = g_list_append(nullptr, origin);
    webkit_web_context_initialize_notification_permissions(ctx, allowed, nullptr);
    // Frees the list nodes only; the origin is released separately.
    g_list_free(allowed);
    webkit_security_origin_unref(origin);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(self->context.package.major),
                                        static_cast<guint64>(self->context.package.minor),
                                        static_cast<guint64>(self->context.package.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // A test session is given the existing view instead of a new one. create_window() marks that
    // view as controlled by automation, which WebKit requires of a view returned here.
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* { return static_cast<Impl*>(d)->view; }),
        self);
  }

  // A page that dies at once after loading would otherwise restart its web process in a tight
  // loop; after the first reload the next one waits this long.
  static constexpr std::chrono::seconds kCrashReloadPause{10};

  // With a pause of 10 s and a reload at second 0, an end at second 12 reloads at once, while one
  // at second 3 sets a timer for the remaining 7 s. Further ends before the timer fires are only
  // logged.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                           : "it was terminated";
    // An end requested through WebKit's API is no crash, so it leads to no reload.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      record(log::Level::Error, "quillbox::shell", fmt::format("web process ended: {}", why));
      return;
    }
    // Also raises the generation, so events already queued for the dead page are dropped.
    self->events.reset();  // the listeners of the dead page are gone with it
    if (self->crash_reload_timer != 0) {
      record(log::Level::Error, "quillbox::shell",
             fmt::format("web process ended unexpectedly ({}); a reload of the page is already due", why));
      return;
    }
    auto since = std::chrono::steady_clock::now() - self->last_crash_reload;
    // The flag is tested first because last_crash_reload holds no real time before the first
    // reload.
    if (!self->crash_reloaded || since >= kCrashReloadPause) {
      record(log::Level::Error, "quillbox::shell",
             fmt::format("web process ended unexpectedly ({}); reloading the page", why));
      self->reload_after_crash();
      return;
    }
    // Rounded up so that the timer is not set short of the pause: 6999.2 ms left becomes 7000.
    // since is below the pause here, so the result is at least 1 ms.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(kCrashReloadPause - since);
    record(log::Level::Error, "quillbox::shell",
           fmt::format("web process ended unexpectedly ({}) again soon after a reload; reloading the page in {} ms",
                       why, wait.count()));
    self->crash_reload_timer = g_timeout_add(
        static_cast<guint>(wait.count()),
        [](gpointer d) -> gboolean {
          auto* s = static_cast<Impl*>(d);
          // The source ends with this callback, so its id must be forgotten first. A stale id
          // would make later crashes look as if a reload were due, and the destructor would try to
          // remove a source that no longer exists.
          s->crash_reload_timer = 0;
          s->reload_after_crash();
          return G_SOURCE_REMOVE;
        },
        self);
  }

  // The start screen of a fresh page load restores the session as at start.
  void reload_after_crash() {
    if (view == nullptr) return;
    crash_reloaded = true;
    // Set for immediate and delayed reloads alike, so the pause counts from the latest start of a
    // reload.
    last_crash_reload = std::chrono::steady_clock::now();
    webkit_web_view_load_uri(view, context.window.url.c_str());
  }

  // Start-up ------------------------------------------------------------------------------
  void claim_instance() {
    // Without a second-start callback several copies of the program may run side by side. With
    // one, a failed claim throws and so ends the start.
    if (!on_second_start) return;
    auto dir = instance_dir();
    if (!dir) throw std::runtime_error(dir.error());
    auto claim = InstanceClaim::claim(*dir, settings().identifier, args);
    if (!claim) throw std::runtime_error(claim.error());
    if (claim->role() == InstanceClaim::Role::Secondary) {
      // _exit() does not write out stdio buffers, so they are flushed by hand.
      std::fflush(nullptr);
      ::_exit(0);
    }
    // Stored before the watch is added, because the callback reaches the claim through this
    // member.
    instance.emplace(std::move(*claim));
    instance_watch = g_unix_fd_add(
        instance->listen_fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          int fd = self->instance->accept_pending();
          if (fd >= 0) {
            // The task gets its own copy of the callback and the descriptor, so it does not reach
            // into this object. Reading the arguments is left to the task and does not hold up the
            // main loop.
            SecondStart cb = *self->on_second_start;
            spawn("second start", [fd, cb] { cb(InstanceClaim::read_args(fd)); });
          }
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  void release_instance() {
    // The watch goes before the claim is released, so the loop does not poll a descriptor that is
    // no longer ours. Clearing the id makes a second call harmless.
    if (instance_watch != 0) {
      g_source_remove(instance_watch);
      instance_watch = 0;
    }
    if (instance) instance->release();
  }

  // Needs folders to be resolved, and must run before create_window(), which builds the view on
  // this context.
  void create_web_context() {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", folders.webview.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr));
    web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    WebKitWebContext* ctx = web_context.get();
    // Must be set before the first web process starts, since a running one cannot be put into the
    // sandbox afterwards.
    webkit_web_context_set_sandbox_enabled(ctx, TRUE);
    if (automation) {
      webkit_web_context_set_automation_allowed(ctx, TRUE);
      g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    webkit_web_context_register_uri_scheme(ctx, "quillbox", on_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    // Without this WebKit would not treat pages of the custom scheme as a secure context, and web
    // features reserved for such contexts would be withheld from them.
    webkit_security_manager_register_uri_scheme_as_secure(security, "quillbox");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillbox");
    g_signal_connect(ctx, "initialize-notification-permissions", G_CALLBACK(on_init_notification_permissions), this);

    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); *n != nullptr; ++n) names.emplace_back(*n);
    std::vector<std::string> langs = preferred_languages(names);
    // These pointers borrow from langs, which therefore has to live until the call below; the null
    // entry ends the array.
    std::vector<const gchar*> ptrs;
    for (const auto& l : langs) ptrs.push_back(l.c_str());
    ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(ctx, ptrs.data());
  }

  void create_window() {
    content_manager.reset(webkit_user_content_manager_new());
    // The part after "::" must equal the name registered on the next line. Connecting first means
    // that no message can arrive while nobody listens.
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
    // The context and the content manager can only be given at construction, hence g_object_new
    // with properties. The new view has a floating reference, which the window takes over when the
    // view is added to it.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                        content_manager.get(), "settings", view_settings, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
    g_object_unref(view_settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Impl*>(d)->quit(); }),
                     this);

    if (!context.icon_rgba.empty()) {
      GBytes* px = g_bytes_new(context.icon_rgba.data(), context.icon_rgba.size());
      // Eight bits per sample and four samples per pixel, with no padding between rows: an icon of
      // size 32 has rows of 128 bytes. generate_context() packs its pixels in just this way.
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
    // Runs when the user closes the window. Both pointers are cleared before the loop ends, so the
    // exit step and tasks still queued find no view instead of a destroyed one.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* self = static_cast<Impl*>(d);
                       self->window = nullptr;
                       self->view = nullptr;
                       self->quit();
                     }),
                     this);
    // The dialogs speak the page's language, which its translation layer keeps under this key.
    set_page_language_source([this](std::function<void(std::string)> answer) {
      // The answer callback is called on this path too, so the asker is not left waiting after the
      // window has closed.
      if (view == nullptr) {
        answer("");
        return;
      }
      webkit_web_view_evaluate_javascript(
          view, "localStorage.getItem('i18nextLng')", -1, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the callable boxed at the end of this call, so it is freed however the
            // callback ends.
            std::unique_ptr<std::function<void(std::string)>> answer(
                static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string code;
            // If the key is missing, getItem yields null, which is not a string. That case and a
            // failed script both answer with an empty code.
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
    // Comes after the signal connections above, so the first load already passes through the
    // policy and load handlers.
    webkit_web_view_load_uri(view, wc.url.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }

  void quit() {
    if (loop != nullptr) g_main_loop_quit(loop);
  }

  void close_window() {
    if (window != nullptr) {
      // The members are cleared before the destruction, so code that runs during it already sees
      // no window, and a second call does nothing.
      GtkWidget* w = window;
      window = nullptr;
      view = nullptr;
      gtk_widget_destroy(w);
    }
  }

  void run_exit_step() {
    if (exit_step_ran || !exit_step) return;
    // Set before the step runs, not after. If the step itself calls restart() on the main thread,
    // exec_again() comes back here and must not start it a second time.
    exit_step_ran = true;
    // Held by this thread while the step runs: what other threads hand to the main thread
    // meanwhile (events of a download that ends) waits in the queue instead of running on
    // their own thread, as GLib would do for a context that nobody owns.
    const bool owned = g_main_context_acquire(nullptr) != FALSE;
    try {
      exit_step(*this);
    } catch (const std::exception& e) {
      // A failed step is logged and the way out goes on, so the window is still closed and the
      // claim still released.
      record(log::Level::Error, "quillbox::shell", fmt::format("the exit step failed: {}", e.what()));
    }
    if (owned) g_main_context_release(nullptr);
  }

  [[noreturn]] void exec_again() {
    // The order matters: the exit step still has the window and the view, the claim must be free
    // before the new program asks for it, and the log and stdio buffers would be lost once execv
    // replaces the process.
    run_exit_step();
    close_window();
    release_instance();
    flush_log();
    std::fflush(nullptr);
    // Points into the strings of args, which must stay unchanged until execv; the null entry ends
    // the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An update renames the new program over ours; /proc/self/exe still names the old file
    // then ("... (deleted)"), so start what now lies at its path.
    std::string program = "/proc/self/exe";
    std::error_code ec;
    // With an error code the call does not throw. If the link cannot be read, or nothing
    // executable lies at its target, program keeps naming /proc/self/exe.
    std::string target = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    constexpr std::string_view kDeleted = " (deleted)";
    // "/usr/bin/app (deleted)" loses its last 10 characters and becomes "/usr/bin/app".
    if (!ec && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    if (!ec && ::access(target.c_str(), X_OK) == 0) program = target;
    ::execv(program.c_str(), argv.data());
    // Reached only if execv failed, as it does not return otherwise. The window and the claim are
    // already gone by then, so the process can only end.
    std::fprintf(stderr, "cannot restart the application: %s\n", std::strerror(errno));
    ::_exit(101);
  }

  [[noreturn]] void finish() {
    // Does not return; exec_again() goes through the same closing steps itself.
    if (restart_requested) exec_again();
    run_exit_step();
    close_window();
    release_instance();
    flush_log();
    std::fflush(nullptr);
    // Detached worker threads (telemetry, downloads) may still run: skip static destructors.
    ::_exit(0);
  }
};

// Fills in only the icon and leaves the other fields at their defaults. An icon that does not
// decode, or has another size, is reported by an exception.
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
  // Gives four channels whether or not the image had alpha; pixels without it become opaque.
  GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(png.get(), FALSE, 0, 0, 0));
  const int w = gdk_pixbuf_get_width(rgba.get());
  const int h = gdk_pixbuf_get_height(rgba.get());
  if (w != 32 || h != 32) throw std::runtime_error(fmt::format("the default window icon is {}x{}, not 32x32", w, h));
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* px = gdk_pixbuf_read_pixels(rgba.get());
  c.icon_size = 32;
  c.icon_rgba.reserve(32 * 32 * 4);
  // Rows are copied one by one because a pixbuf may pad them: row y starts at y * stride, but only
  // w * 4 = 128 bytes of it are pixels. The result is 4096 bytes without gaps, as create_window()
  // expects.
  for (int y = 0; y < h; ++y) c.icon_rgba.insert(c.icon_rgba.end(), px + y * stride, px + y * stride + w * 4);
  return c;
}

Shell::Shell(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < argc; ++i) {
    impl_->args.emplace_back(argv[i]);
    // Index 0 is the program name and is not taken for an option. The option also stays in args,
    // so a restart keeps automation on.
    if (i > 0 && std::string_view(argv[i]) == "--automation") impl_->automation = true;
  }
  impl_->main_thread = std::this_thread::get_id();
}

// Defined here, where Impl is a complete type, because the unique_ptr has to be able to delete it.
Shell::~Shell() = default;

void Shell::plugin(std::unique_ptr<Plugin> plugin) {
  // The name and the plain pointer are taken before the move, after which plugin is empty. The
  // object itself stays in place when the vector grows, so the map entry remains valid.
  std::string name = plugin->name();
  if (impl_->plugin_by_name.contains(name)) throw std::logic_error("plugin registered twice: " + name);
  impl_->plugin_by_name[name] = plugin.get();
  impl_->plugins.push_back(std::move(plugin));
}

// This and the setters below only store their argument, and run() reads it later; a second call
// replaces the first.
void Shell::single_instance(SecondStart on_second_start) { impl_->on_second_start = std::move(on_second_start); }
StateRegistry& Shell::states() { return impl_->state_registry; }
void Shell::commands(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::setup(SetupStep step) { impl_->setup_step = std::move(step); }
void Shell::before_exit(SetupStep step) { impl_->exit_step = std::move(step); }

// Comes back only by an exception from the start-up, because finish() ends the process.
void Shell::run(Context context) {
  Impl& s = *impl_;
  // After a restart the WebKit processes of the previous run are our children; reap those
  // that already ended before anything of this run is spawned.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  s.context = std::move(context);
  // Taken again because run() may be called on another thread than the constructor; the one that
  // runs the loop counts.
  s.main_thread = std::this_thread::get_id();
  // Installed before GTK starts, so errors from its initialisation are recorded too.
  g_log_set_writer_func(log_writer, nullptr, nullptr);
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
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  // After the init, which sets the class to the capitalised program name.
  gdk_set_program_class(settings().identifier.c_str());
  s.folders = resolve_dirs();
  // The web process starts while the plugins set up; the page reaches no command before the
  // main loop runs, and that is after the set-up.
  s.create_web_context();
  s.create_window();
  // Plugins are set up in the order of registration, with the window already there. The first
  // failure ends the start, and the new exception adds the plugin's name to the message.
  for (auto& p : s.plugins) {
    try {
      p->setup(s);
    } catch (const std::exception& e) {
      throw std::runtime_error(fmt::format("plugin {} failed to set up: {}", p->name(), e.what()));
    }
  }
  // Runs after the plugins, so it can build on what they have set up.
  if (s.setup_step) s.setup_step(s);
  s.loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(s.loop);
  s.finish();
}

}  // namespace quillbox::shell
