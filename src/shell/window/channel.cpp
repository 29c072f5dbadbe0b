// The command channel: calls from the page, their replies, and events and channel messages
// back to the page.
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "shell/core/permissions.hpp"
#include "shell/core/runtime.hpp"
#include "shell/window/shell_impl.hpp"

namespace quillbox::shell {
namespace {

// Holds WebKit's reply object until the call is answered, exactly once. If every copy of the
// responder is dropped unanswered the page still gets a rejection instead of waiting forever.
class PendingReply {
 public:
  // Takes a reference on both objects, since the answer may come long after the signal handler has
  // returned. answer gives them back.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  // A copy would release the same two references a second time.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(std::unexpected(json("the call ended without an answer"))); }

  // May be called from a worker thread: the text is built there, and WebKit's objects are touched
  // only on the main thread.
  void answer(Reply reply) {
    // The first caller wins and later answers are dropped, including the destructor's, so the
    // references are released once.
    if (answered_.exchange(true)) return;
    std::string text = envelope(reply);
    WebKitScriptMessageReply* r = reply_;
    JSCContext* js = js_;
    // Captures the raw pointers instead of this: the destructor also comes through here, and the
    // object may be gone when the main thread runs the lambda.
    invoke_on_main([r, js, text = std::move(text)] {
      // The C string loses nothing, because the JSON writer escapes a NUL inside a string.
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
    // The upper bound is 2^53 - 1, the largest integer a double holds without ambiguity. The range
    // is tested before the cast, as converting an out-of-range double is undefined. 1.5 is cut to
    // 1, differs from 1.5 and fails.
    if (d >= 0 && d <= 9007199254740991.0 && static_cast<double>(static_cast<std::uint64_t>(d)) == d) {
      out = static_cast<std::uint64_t>(d);
      return true;
    }
  }
  return false;
}

}  // namespace

// AppHandle ---------------------------------------------------------------------------
void Shell::Impl::emit(const std::string& event, const json& payload) {
  std::string text = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  // Taken now and compared again on the main thread, so an event queued for one page is not
  // delivered to the next.
  const std::uint64_t generation = events.generation();
  run_on_main([this, event, text = std::move(text), generation] {
    if (generation != events.generation()) return;  // the page that listened is gone
    for (std::uint64_t handler : events.handlers(event)) dispatch_to_page(handler, event, text);
  });
}

// Turns an argument such as {"__channel__": 7} into a function that sends messages to callback 7
// of the page; null when the argument has another form.
ChannelSend Shell::Impl::channel(const json& arg) {
  if (!arg.is_object()) return nullptr;
  auto it = arg.find("__channel__");
  std::uint64_t id = 0;
  if (it == arg.end() || !read_u64(*it, id)) return nullptr;
  // Fixed when the channel is made, not at each send: a long task that outlives its page keeps the
  // old number, and its later messages are dropped.
  const std::uint64_t generation = events.generation();
  return [this, id, generation](const json& message) {
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    run_on_main([this, id, generation, text = std::move(text)] {
      if (generation == events.generation()) dispatch_to_page(id, "__channel__", text);
    });
  };
}

// Hands one message to the page's dispatch function. Both callers reach it through run_on_main.
// Nothing happens when the view is gone or the page has no dispatch function.
void Shell::Impl::dispatch_to_page(std::uint64_t handler, const std::string& event, const std::string& payload_json) {
  if (view == nullptr) return;
  static constexpr const char* kBody =
      "const ipc = window.__QUILLBOX_IPC__;"
      "if (ipc && typeof ipc.dispatch === 'function') ipc.dispatch(handler, event, JSON.parse(payload));";
  // The dictionary's keys become the parameters of kBody, so event names and payloads travel as
  // values and are never pasted into the script.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // A double, because that is what a JavaScript number is.
  g_variant_builder_add(&b, "{sv}", "handler", g_variant_new_double(static_cast<double>(handler)));
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // Delivery is asynchronous, so a script error shows up only here; it is logged, and the
        // sender does not learn of it.
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v != nullptr) g_object_unref(v);
        if (error != nullptr) {
          record(log::Level::Warn, "quillbox::shell", fmt::format("event delivery failed: {}", error->message));
          g_error_free(error);
        }
      },
      nullptr);
}

bool Shell::Impl::page_is_local() const {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_app_uri(uri);
}

// Sends a call to its handler. Names without the plugin prefix go to command_handler; plugin calls
// must have a valid key and pass the permission check before the plugin is looked up.
void Shell::Impl::route(Call call, const Responder& respond) {
  if (!is_plugin_call(call.cmd)) {
    bool taken = false;
    try {
      taken = command_handler && command_handler(call.cmd, std::move(call.args), respond, *this);
    } catch (const std::exception& e) {
      // If the handler had already answered before it threw, this second answer is dropped by
      // PendingReply.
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
  auto scopes = check_permission(call.cmd, context.window.label, page_is_local());
  if (!scopes) {
    respond(std::unexpected(json(scopes.error())));
    return;
  }
  // Answered at once instead of through spawn, so listen and unlisten take effect in the order the
  // page sent them.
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
  // The task owns copies of what it needs, because call and key end with this function. The copy
  // of respond keeps the pending reply alive; if the plugin drops it unanswered, the page gets the
  // destructor's rejection.
  spawn(call.cmd,
        [this, plugin, command = key->command, args = std::move(call.args), scopes = std::move(*scopes), respond] {
          try {
            plugin->handle(*this, command, args, scopes, respond);
          } catch (const std::exception& e) {
            respond(std::unexpected(json(e.what())));
          }
        });
}

// Serves listen and unlisten, both of which need a non-empty event name; this is checked before
// the command name.
Reply Shell::Impl::event_command(const std::string& command, const json& args) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty())
    return std::unexpected(json(fmt::format("invalid args `event` for command `{}`: a non-empty event name", command)));
  const std::string& name = event->get_ref<const std::string&>();
  if (command == "listen") {
    auto h = args.find("handler");
    std::uint64_t handler = 0;
    if (h == args.end() || !read_u64(*h, handler))
      return std::unexpected(json("invalid args `handler` for command `listen`: a callback id"));
    // The returned id is what the page later sends as `eventId` to unlisten.
    return json(events.listen(name, handler));
  }
  if (command == "unlisten") {
    auto h = args.find("eventId");
    std::uint64_t id = 0;
    if (h == args.end() || !read_u64(*h, id))
      return std::unexpected(json("invalid args `eventId` for command `unlisten`: an event id"));
    events.unlisten(name, id);
    return json(nullptr);
  }
  return std::unexpected(json(fmt::format("command event|{} not found", command)));
}

// WebKit signals ------------------------------------------------------------------------
gboolean Shell::Impl::on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Shared because a Responder can be copied while PendingReply cannot; the last copy to go
  // triggers the fallback answer.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Responder respond = [pending](Reply r) { pending->answer(std::move(r)); };
  if (!jsc_value_is_string(value)) {
    respond(std::unexpected(json("a call must be sent as JSON text")));
    // TRUE tells WebKit that the reply is taken care of, here and below, even when the answer
    // comes later.
    return TRUE;
  }
  // As bytes: the C string ends at a NUL the page may have put in, hiding what follows it.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> text(jsc_value_to_string_as_bytes(value), &g_bytes_unref);
  gsize size = 0;
  const auto* chars = text ? static_cast<const char*>(g_bytes_get_data(text.get(), &size)) : nullptr;
  // Missing text is parsed as an empty string, which is rejected like any other malformed call.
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

}  // namespace quillbox::shell
