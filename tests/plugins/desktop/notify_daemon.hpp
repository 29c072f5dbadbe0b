#pragma once
// Stand-in of the desktop's notification service on the test's private D-Bus session: owns
// org.freedesktop.Notifications and records what Notify received; in "silent" mode it never
// answers, like a hung daemon.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;

namespace quillbox::testing {

class NotifyDaemon {
 public:
  struct Shown {
    std::string app_name, summary, body;
  };
  explicit NotifyDaemon(bool silent = false);
  ~NotifyDaemon();
  NotifyDaemon(const NotifyDaemon&) = delete;
  NotifyDaemon& operator=(const NotifyDaemon&) = delete;

  bool running() const { return conn_ != nullptr; }
  std::vector<Shown> shown() const;
  int calls() const { return calls_; }

 private:
  void loop();
  DBusConnection* conn_ = nullptr;
  bool silent_;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  mutable std::mutex m_;
  std::vector<Shown> shown_;
  std::thread thread_;
};

}  // namespace quillbox::testing
