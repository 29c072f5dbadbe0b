/*
 * Holds constant tables and three lookups over them: entries() exposes the granted command keys,
 * command_scope() turns a number into the scope of a single command, and global_scope() turns a
 * plugin name into the scope of that plugin. All of it is constexpr data with static storage, so
 * the lookups allocate nothing and need no lock, and the spans and pointers they return stay valid
 * for the whole run.
 */
#include "shell/core/permission_set.hpp"

#include <array>

// The window's permission set, resolved: every command key the page may call, each granted to the
// window "main" for the application's own pages only. Keys are sorted for binary search.
namespace quillbox::shell::permission_set {
namespace {

// The grant of every entry except plugin:opener|open_path. Its last value is 0, a number for which
// command_scope() answers nullptr; a plugin-wide scope can exist all the same, as it does for
// plugin:opener|open_url.
constexpr Grant kMain{true, "main", 0};
// Differs from kMain only in the last value. 1 is the one number that command_scope() answers with
// data, so the two places have to change together.
constexpr Grant kMainOpenPath{true, "main", 1};

// The order is plain byte order. A key comes before a longer one that starts with it, as
// plugin:menu|remove before plugin:menu|remove_at, and '_' sorts before lower-case letters, so
// set_as_window_menu precedes set_as_windows_menu_for_nsapp. A key in the wrong place still
// compiles, but a binary search may then miss it or others. The array's size is deduced from the
// list.
constexpr std::array kEntries{
    Entry{"plugin:app|bundle_type", kMain},
    Entry{"plugin:app|identifier", kMain},
    Entry{"plugin:app|name", kMain},
    Entry{"plugin:app|register_listener", kMain},
    Entry{"plugin:app|remove_listener", kMain},
    Entry{"plugin:app|shell_version", kMain},
    Entry{"plugin:app|version", kMain},
    Entry{"plugin:dialog|ask", kMain},
    Entry{"plugin:dialog|confirm", kMain},
    Entry{"plugin:dialog|message", kMain},
    Entry{"plugin:dialog|open", kMain},
    Entry{"plugin:dialog|save", kMain},
    Entry{"plugin:event|emit", kMain},
    Entry{"plugin:event|emit_to", kMain},
    Entry{"plugin:event|listen", kMain},
    Entry{"plugin:event|unlisten", kMain},
    Entry{"plugin:fs|exists", kMain},
    Entry{"plugin:fs|mkdir", kMain},
    Entry{"plugin:fs|read_dir", kMain},
    Entry{"plugin:fs|read_file", kMain},
    Entry{"plugin:fs|read_text_file", kMain},
    Entry{"plugin:fs|read_text_file_lines", kMain},
    Entry{"plugin:fs|read_text_file_lines_next", kMain},
    Entry{"plugin:fs|scope-app-index", kMain},
    Entry{"plugin:fs|scope-app-recursive", kMain},
    Entry{"plugin:image|from_bytes", kMain},
    Entry{"plugin:image|from_path", kMain},
    Entry{"plugin:image|new", kMain},
    Entry{"plugin:image|rgba", kMain},
    Entry{"plugin:image|size", kMain},
    Entry{"plugin:log|log", kMain},
    Entry{"plugin:menu|append", kMain},
    Entry{"plugin:menu|create_default", kMain},
    Entry{"plugin:menu|get", kMain},
    Entry{"plugin:menu|insert", kMain},
    Entry{"plugin:menu|is_checked", kMain},
    Entry{"plugin:menu|is_enabled", kMain},
    Entry{"plugin:menu|items", kMain},
    Entry{"plugin:menu|new", kMain},
    Entry{"plugin:menu|popup", kMain},
    Entry{"plugin:menu|prepend", kMain},
    Entry{"plugin:menu|remove", kMain},
    Entry{"plugin:menu|remove_at", kMain},
    Entry{"plugin:menu|set_accelerator", kMain},
    Entry{"plugin:menu|set_as_app_menu", kMain},
    Entry{"plugin:menu|set_as_help_menu_for_nsapp", kMain},
    Entry{"plugin:menu|set_as_window_menu", kMain},
    Entry{"plugin:menu|set_as_windows_menu_for_nsapp", kMain},
    Entry{"plugin:menu|set_checked", kMain},
    Entry{"plugin:menu|set_enabled", kMain},
    Entry{"plugin:menu|set_icon", kMain},
    Entry{"plugin:menu|set_text", kMain},
    Entry{"plugin:menu|text", kMain},
    Entry{"plugin:notification|batch", kMain},
    Entry{"plugin:notification|cancel", kMain},
    Entry{"plugin:notification|check_permissions", kMain},
    Entry{"plugin:notification|create_channel", kMain},
    Entry{"plugin:notification|delete_channel", kMain},
    Entry{"plugin:notification|get_active", kMain},
    Entry{"plugin:notification|get_pending", kMain},
    Entry{"plugin:notification|is_permission_granted", kMain},
    Entry{"plugin:notification|list_channels", kMain},
    Entry{"plugin:notification|notify", kMain},
    Entry{"plugin:notification|permission_state", kMain},
    Entry{"plugin:notification|register_action_types", kMain},
    Entry{"plugin:notification|register_listener", kMain},
    Entry{"plugin:notification|remove_active", kMain},
    Entry{"plugin:notification|request_permission", kMain},
    Entry{"plugin:notification|show", kMain},
    Entry{"plugin:opener|open_path", kMainOpenPath},
    Entry{"plugin:opener|open_url", kMain},
    Entry{"plugin:opener|reveal_item_in_dir", kMain},
    Entry{"plugin:path|basename", kMain},
    Entry{"plugin:path|dirname", kMain},
    Entry{"plugin:path|extname", kMain},
    Entry{"plugin:path|is_absolute", kMain},
    Entry{"plugin:path|join", kMain},
    Entry{"plugin:path|normalize", kMain},
    Entry{"plugin:path|resolve", kMain},
    Entry{"plugin:path|resolve_directory", kMain},
    Entry{"plugin:resources|close", kMain},
    Entry{"plugin:sql|execute", kMain},
    Entry{"plugin:sql|select", kMain},
    Entry{"plugin:tray|get_by_id", kMain},
    Entry{"plugin:tray|new", kMain},
    Entry{"plugin:tray|remove_by_id", kMain},
    Entry{"plugin:tray|set_icon", kMain},
    Entry{"plugin:tray|set_icon_as_template", kMain},
    Entry{"plugin:tray|set_menu", kMain},
    Entry{"plugin:tray|set_show_menu_on_left_click", kMain},
    Entry{"plugin:tray|set_temp_dir_path", kMain},
    Entry{"plugin:tray|set_title", kMain},
    Entry{"plugin:tray|set_tooltip", kMain},
    Entry{"plugin:tray|set_visible", kMain},
    Entry{"plugin:updater|check", kMain},
    Entry{"plugin:updater|download", kMain},
    Entry{"plugin:updater|download_and_install", kMain},
    Entry{"plugin:updater|install", kMain},
    Entry{"plugin:webview|get_all_webviews", kMain},
    Entry{"plugin:webview|internal_toggle_devtools", kMain},
    Entry{"plugin:webview|webview_position", kMain},
    Entry{"plugin:webview|webview_size", kMain},
    Entry{"plugin:window|available_monitors", kMain},
    Entry{"plugin:window|current_monitor", kMain},
    Entry{"plugin:window|cursor_position", kMain},
    Entry{"plugin:window|get_all_windows", kMain},
    Entry{"plugin:window|inner_position", kMain},
    Entry{"plugin:window|inner_size", kMain},
    Entry{"plugin:window|internal_toggle_maximize", kMain},
    Entry{"plugin:window|is_always_on_top", kMain},
    Entry{"plugin:window|is_closable", kMain},
    Entry{"plugin:window|is_decorated", kMain},
    Entry{"plugin:window|is_enabled", kMain},
    Entry{"plugin:window|is_focused", kMain},
    Entry{"plugin:window|is_fullscreen", kMain},
    Entry{"plugin:window|is_maximizable", kMain},
    Entry{"plugin:window|is_maximized", kMain},
    Entry{"plugin:window|is_minimizable", kMain},
    Entry{"plugin:window|is_minimized", kMain},
    Entry{"plugin:window|is_resizable", kMain},
    Entry{"plugin:window|is_visible", kMain},
    Entry{"plugin:window|monitor_from_point", kMain},
    Entry{"plugin:window|outer_position", kMain},
    Entry{"plugin:window|outer_size", kMain},
    Entry{"plugin:window|primary_monitor", kMain},
    Entry{"plugin:window|scale_factor", kMain},
    Entry{"plugin:window|theme", kMain},
    Entry{"plugin:window|title", kMain},
};
// Stops the build when an entry is dropped or added by accident; a deliberate change must adjust
// the number as well. Neither the order nor duplicates are checked here.
static_assert(kEntries.size() == 128);

// Both members are JSON array text held as strings, so the compiler does not notice a JSON mistake
// in them. The raw literal keeps the inner quotes unescaped. The single pattern names paths ending
// in .pdf.
constexpr ScopeData kOpenPathScope{R"([{"path": "**/*.pdf"}])", "[]"};
// Unlike the scope above, this one is found by plugin name and its objects carry "url" instead of
// "path". The four patterns cover mailto, tel, http and https; no other scheme is listed.
constexpr ScopeData kOpenerGlobal{
    R"([{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"}, {"url": "https://*"}])", "[]"};
// Both lists are empty, yet the object exists, so global_scope() returns a non-null pointer for
// "fs" and a caller can tell an empty scope from no scope.
constexpr ScopeData kFsGlobal{"[]", "[]"};

}  // namespace

// The span views the constant array itself and copies nothing, in the table's sorted order.
std::span<const Entry> entries() { return kEntries; }

// Any number other than 1, including 0 and negative ones, gives nullptr. Another scoped command
// needs its own number in a grant and a matching case here.
const ScopeData* command_scope(int n) { return n == 1 ? &kOpenPathScope : nullptr; }

// Expects the bare name between ':' and '|', compared exactly: "opener" matches, while "Opener" or
// the full key "plugin:opener|open_url" gives nullptr. The result points to a constant, so the
// caller must not free it.
const ScopeData* global_scope(std::string_view plugin) {
  if (plugin == "opener") return &kOpenerGlobal;
  if (plugin == "fs") return &kFsGlobal;
  return nullptr;
}

}  // namespace quillbox::shell::permission_set
