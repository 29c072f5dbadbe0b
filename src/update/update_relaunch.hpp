#pragma once
#include <string>

#include "shell/core/app_handle.hpp"

namespace quillbox::update {

// Queues "Application Updated", sleeps 3 s on this thread, then restarts; never returns.
[[noreturn]] void update_relaunch(shell::AppHandle& app, const std::string& new_version,
                                  const std::string& old_version);

}  // namespace quillbox::update
