#pragma once
// Stand-in of the desktop's file manager service (org.freedesktop.FileManager1) on the test's
// private D-Bus session: records the items ShowItems was asked to show.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;

namespace quillbox::testing {

class FileManagerStandin {
 public:
  FileManagerStandin();
  ~FileManagerStandin();
  FileManagerStandin(const FileManagerStandin&) = delete;
  FileManagerStandin& operator=(const FileManagerStandin&) = delete;

  bool running() const { return conn_ != nullptr; }
  std::vector<std::vector<std::string>> shown() const;

 private:
  void loop();
  DBusConnection* conn_ = nullptr;
  std::atomic<bool> stop_{false};
  mutable std::mutex m_;
  std::vector<std::vector<std::string>> shown_;
  std::thread thread_;
};

}  // namespace quillbox::testing
