#pragma once
#include <span>
#include <string_view>

#include "shell/core/ipc.hpp"

namespace quillbox::shell::permission_set {

// One grant of the resolved permission set.
struct Grant {
  bool local_only;
  std::string_view window;  // exact window label
  int command_scope;        // 0: none; otherwise an index into command_scopes()
};

struct Entry {
  std::string_view key;  // "plugin:NAME|CMD"
  Grant grant;
};

struct ScopeData {
  std::string_view allow;  // JSON array text
  std::string_view deny;
};

std::span<const Entry> entries();
// Command scope n (1-based) of the grants.
const ScopeData* command_scope(int n);
// A plugin's global scope; null when it has none.
const ScopeData* global_scope(std::string_view plugin);

}  // namespace quillbox::shell::permission_set
