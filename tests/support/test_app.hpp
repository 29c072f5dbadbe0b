#pragma once
// An AppHandle for suites that run without a window: events are recorded, the main thread is
// a queue drained by the test, and the folders live in a temporary directory.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app_handle.hpp"

namespace quillbox::testing {

struct EmittedEvent {
  std::string event;
  shell::json payload;
};

class TestApp : public shell::AppHandle {
 public:
  explicit TestApp(std::filesystem::path root) {
    dirs_.home = root;
    dirs_.config = root / "config";
    dirs_.data = root / "data";
    dirs_.logs = root / "data/logs";
    dirs_.webview = root / "data/webview";
    dirs_.cache = root / "cache";
    dirs_.documents = root / "Documents";
    std::filesystem::create_directories(dirs_.config);
  }

  void emit(const std::string& event, const shell::json& payload) override {
    std::lock_guard l(m_);
    events_.push_back({event, payload});
    cv_.notify_all();
  }
  [[noreturn]] void restart() override { throw std::runtime_error("restart requested"); }
  void run_on_main(std::function<void()> fn) override {
    std::lock_guard l(m_);
    main_queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  shell::StateRegistry& states() override { return states_; }
  const shell::Dirs& dirs() const override { return dirs_; }
  shell::ChannelSend channel(const shell::json& arg) override {
    if (!arg.is_object() || !arg.contains("__channel__")) return nullptr;
    auto id = arg["__channel__"];
    return [this, id](const nlohmann::json& msg) { emit("__channel__:" + id.dump(), msg); };
  }

  std::vector<EmittedEvent> events() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<EmittedEvent> events_named(const std::string& name) {
    std::lock_guard l(m_);
    std::vector<EmittedEvent> out;
    for (auto& e : events_)
      if (e.event == name) out.push_back(e);
    return out;
  }
  // Waits until pred(events) holds or the time runs out; answers whether it held.
  bool wait_for(const std::function<bool(const std::vector<EmittedEvent>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return pred(events_); });
  }
  // Runs what was handed to the main thread so far.
  void drain_main() {
    std::deque<std::function<void()>> q;
    {
      std::lock_guard l(m_);
      q.swap(main_queue_);
    }
    for (auto& f : q) f();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::deque<std::function<void()>> main_queue_;
  shell::StateRegistry states_;
  shell::Dirs dirs_;
};

}  // namespace quillbox::testing
