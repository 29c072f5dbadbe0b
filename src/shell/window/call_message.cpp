#include "shell/window/call_message.hpp"

#include <fmt/format.h>

#include "net/json_depth.hpp"

namespace quillbox::shell {

std::expected<Call, std::string> parse_call(std::string_view text) {
  // Before parsing: the parsed value is copied and written out recursively later on.
  if (!net::within_json_depth(text))
    return std::unexpected(fmt::format("a call must not nest deeper than {} levels", net::kMaxJsonDepth));
  json msg = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The parser ends the text at a NUL byte; JSON has none outside a string, so a NUL means
  // trailing text (a second call hidden behind the first).
  if (msg.is_discarded() || !msg.is_object() || text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("a call must be a JSON object"));
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("a call needs a command name"));
  Call call;
  call.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  if (args != msg.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected(fmt::format("arguments of {} must be an object", call.cmd));
    call.args = std::move(*args);
  }
  return call;
}

std::string envelope(const Reply& reply) {
  json out = reply ? json{{"ok", true}, {"value", *reply}} : json{{"ok", false}, {"error", reply.error()}};
  // The default error handler would throw on a string that is not valid UTF-8, such as some file
  // names, and the page would get no answer.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_plugin_call(std::string_view cmd) { return cmd.starts_with("plugin:"); }

std::optional<PluginKey> split_plugin_key(std::string_view cmd) {
  if (!is_plugin_call(cmd)) return std::nullopt;
  // Skips the seven characters of the prefix. `plugin:path|join` leaves path|join with the bar at
  // 4, giving path and join. An empty name, an empty command or a second bar gives nullopt.
  std::string_view rest = cmd.substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  if (rest.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  return PluginKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

// The size test comes first so that the index behind the origin is valid; the bare origin without
// a slash is therefore refused.
bool is_app_uri(std::string_view uri) {
  // The slash after the host matters: "quillbox://localhost.evil/" or "...localhost:1/" are others.
  return uri.size() > kAppOrigin.size() && uri.starts_with(kAppOrigin) && uri[kAppOrigin.size()] == '/';
}

}  // namespace quillbox::shell
