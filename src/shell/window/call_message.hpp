#pragma once
// The wire format of the command channel, kept free of WebKit so it can be tested alone.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/ipc.hpp"

namespace quillbox::shell {

struct Call {
  std::string cmd;
  json args = json::object();
};

// Reads the page's JSON.stringify({cmd, args}); a missing args is an empty object. A text
// nested deeper than net::kMaxJsonDepth is refused unparsed.
std::expected<Call, std::string> parse_call(std::string_view text);

// {"ok":true,"value":...} or {"ok":false,"error":...}; invalid UTF-8 is replaced, never thrown.
std::string envelope(const Reply& reply);

// "plugin:NAME|CMD" split into its parts; nullopt when cmd is not of that form.
struct PluginKey {
  std::string plugin;
  std::string command;
};
std::optional<PluginKey> split_plugin_key(std::string_view cmd);
bool is_plugin_call(std::string_view cmd);

// Only pages of our own scheme origin may navigate, call plugins or receive events.
inline constexpr std::string_view kAppOrigin = "quillbox://localhost";
bool is_app_uri(std::string_view uri);

}  // namespace quillbox::shell
