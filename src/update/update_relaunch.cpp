#include "update/update_relaunch.hpp"

#include <chrono>
#include <cstdlib>

#include "log/posthog/posthog.hpp"
#include "shell/core/runtime.hpp"

namespace quillbox::update {

void update_relaunch(shell::AppHandle& app, const std::string& new_version, const std::string& old_version) {
  log::posthog::send_application_updated(new_version, old_version);
  // Gives the sender a moment to post the event before the process is replaced.
  shell::sleep_for(std::chrono::seconds(3));
  app.restart();
  std::abort();  // restart never comes back
}

}  // namespace quillbox::update
