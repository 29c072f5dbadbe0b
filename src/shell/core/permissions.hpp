#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/core/plugin.hpp"

namespace quillbox::shell {

// The compiled-in permission authority of the window: answers the scopes of an allowed
// "plugin:NAME|CMD" call, or the refusal text.
std::expected<CallScopes, std::string> check_permission(std::string_view command_key, std::string_view window_label,
                                                        bool local_page);
std::size_t permission_key_count();

}  // namespace quillbox::shell
