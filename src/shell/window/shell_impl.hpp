#pragma once
// The one implementation behind Shell, shared by the files of the window: the window and its
// web view (window.cpp), the command channel (channel.cpp), the asset scheme
// (asset_scheme.cpp), the reload after a web-process crash (crash_reload.cpp) and the
// program's life from start to exit (lifecycle.cpp). Only files of this folder include it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/logger.hpp"
#include "shell/core/dirs.hpp"
#include "shell/window/call_message.hpp"
#include "shell/window/event_registry.hpp"
#include "shell/window/gobject_ptr.hpp"
#include "shell/window/shell.hpp"
#include "shell/window/single_instance.hpp"

namespace quillbox::shell {

inline void record(log::Level level, std::string_view target, std::string_view message) {
  log::write(level, target, message);
}

// The one door to the main thread: runs fn there, guarded. Any thread.
void invoke_on_main(std::function<void()> fn);

// GLib, GTK and WebKit records go to our log (errors and criticals only).
void install_platform_log();

struct Shell::Impl final : AppHandle {
  std::vector<std::string> args;
  bool automation = false;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::map<std::string, Plugin*, std::less<>> plugin_by_name;
  std::optional<SecondStart> on_second_start;
  std::optional<InstanceClaim> instance;
  guint instance_watch = 0;
  StateRegistry state_registry;
  Dirs folders;
  CommandHandler command_handler;
  SetupStep claim_step;
  SetupStep setup_step;
  SetupStep exit_step;
  bool exit_step_ran = false;
  Context context;
  EventRegistry events;
  std::thread::id main_thread;

  GMainLoop* loop = nullptr;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content_manager;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  bool restart_requested = false;
  bool quit_requested = false;  // also before the loop runs (a signal during the start)
  // Reloads after the web process ended unexpectedly.
  bool crash_reloaded = false;
  std::chrono::steady_clock::time_point last_crash_reload{};
  guint crash_reload_timer = 0;

  ~Impl() override;

  // AppHandle (channel.cpp, lifecycle.cpp) ----------------------------------------------
  void emit(const std::string& event, const json& payload) override;
  [[noreturn]] void restart() override;
  void run_on_main(std::function<void()> fn) override { invoke_on_main(std::move(fn)); }
  StateRegistry& states() override { return state_registry; }
  const Dirs& dirs() const override { return folders; }
  ChannelSend channel(const json& arg) override;

  // The command channel (channel.cpp) ------------------------------------------------------
  void dispatch_to_page(std::uint64_t handler, const std::string& event, const std::string& payload_json);
  bool page_is_local() const;
  void route(Call call, const Responder& respond);
  Reply event_command(const std::string& command, const json& args);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

  // The asset scheme and the navigation guard (asset_scheme.cpp) ---------------------------
  static void on_scheme(WebKitURISchemeRequest* request, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);

  // The window and its web view (window.cpp) -----------------------------------------------
  void create_web_context();
  void create_window();
  void close_window();
  static gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_init_notification_permissions(WebKitWebContext* ctx, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);

  // After the web process ended unexpectedly (crash_reload.cpp) -----------------------------
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  void reload_after_crash();

  // Start, signals and exit (lifecycle.cpp) --------------------------------------------------
  void claim_instance();
  void release_instance();
  void watch_signals();
  void quit();
  void run_exit_step();
  [[noreturn]] void exec_again();
  [[noreturn]] void finish();
};

}  // namespace quillbox::shell
