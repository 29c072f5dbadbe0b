// quillbox-notify-standin: the desktop's notification service on the session bus of
// DBUS_SESSION_BUS_ADDRESS, for the end-to-end tests. Prints "ready", then one JSON line per
// notification shown; ends on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "notify_daemon.hpp"

int main() {
  quillbox::testing::NotifyDaemon daemon;
  if (!daemon.running()) {
    std::fprintf(stderr, "cannot own org.freedesktop.Notifications on the session bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::size_t printed = 0;
  for (;;) {
    timespec wait{0, 50'000'000};
    if (sigtimedwait(&set, nullptr, &wait) > 0) break;
    auto shown = daemon.shown();
    for (; printed < shown.size(); ++printed) {
      nlohmann::json line = {{"app", shown[printed].app_name},
                             {"summary", shown[printed].summary},
                             {"body", shown[printed].body}};
      std::printf("%s\n", line.dump().c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
