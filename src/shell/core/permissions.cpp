/*
 * Decides whether a window may call a plugin command by searching the compiled-in grant table, and
 * hands back the scopes of the grant that matched. The lookup is a binary search, so entries()
 * must be sorted by key. Grants of one command are tried in table order and the first usable one
 * wins; scopes are not merged across grants.
 */
#include "shell/core/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/core/permission_set.hpp"

namespace quillbox::shell {
namespace {

Scope parse_scope(const permission_set::ScopeData* data) {
  Scope s;
  if (data == nullptr) return s;
  for (auto& v : json::parse(data->allow)) s.allow.push_back(v);
  for (auto& v : json::parse(data->deny)) s.deny.push_back(v);
  return s;
}

// "plugin:NAME|CMD" -> NAME
std::string_view plugin_of(std::string_view key) {
  // For "plugin:fs|open" this leaves "fs|open" and then "fs"; without a '|' the whole remainder is
  // returned. The result points into key.
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return {};
  key.remove_prefix(prefix.size());
  return key.substr(0, key.find('|'));
}

}  // namespace

std::expected<CallScopes, std::string> check_permission(std::string_view command_key, std::string_view window_label,
                                                        bool local_page) {
  auto all = permission_set::entries();
  auto [first, last] = std::equal_range(all.begin(), all.end(), permission_set::Entry{command_key, {}},
                                        [](const auto& a, const auto& b) { return a.key < b.key; });
  if (first == last)
    return std::unexpected(fmt::format("{} not allowed: no permission grants this command", command_key));

  bool window_matched = false;
  for (auto it = first; it != last; ++it) {
    const auto& g = it->grant;
    if (g.window != window_label) continue;
    window_matched = true;
    // Go on rather than refuse: a later grant for the same window may also admit remote pages.
    if (g.local_only && !local_page) continue;
    CallScopes scopes;
    scopes.command = parse_scope(permission_set::command_scope(g.command_scope));
    scopes.global = parse_scope(permission_set::global_scope(plugin_of(command_key)));
    return scopes;
  }
  if (!window_matched)
    return std::unexpected(
        fmt::format("{} not allowed on window \"{}\": no permission grants it there", command_key, window_label));
  return std::unexpected(fmt::format("{} not allowed: remote pages may not call plugin commands", command_key));
}

std::size_t permission_key_count() {
  auto all = permission_set::entries();
  std::size_t n = 0;
  // Counts the places where the key changes, which relies on equal keys being adjacent: a, a, b
  // give 2.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (i == 0 || all[i].key != all[i - 1].key) ++n;
  return n;
}

}  // namespace quillbox::shell
