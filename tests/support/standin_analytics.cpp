/*
 * Runs an HTTP server on its own thread at a loopback port and keeps the bodies posted to the
 * capture path for a test to inspect. Handlers and the test share the post list, answer status and
 * hold flag under one mutex. One condition variable signals new posts as well as release and
 * shutdown.
 */
#include "support/standin_analytics.hpp"

#include <httplib.h>

namespace quillbox::testing {

StandinAnalytics::StandinAnalytics() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  // httplib writes headers and body separately; without this each answer waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->Post("/i/v0/e/", [this](const httplib::Request& req, httplib::Response& res) {
    AnalyticsPost post;
    post.path = req.path;
    post.content_type = req.get_header_value("Content-Type");
    post.body = req.body;
    post.json = nlohmann::json::parse(req.body, nullptr, false);
    if (post.json.is_discarded()) post.json = nullptr;
    int status = 200;
    {
      std::unique_lock l(m_);
      posts_.push_back(std::move(post));
      cv_.notify_all();
      // The status is read after this wait, so set_status(500) during a hold also changes the
      // answer to posts already held.
      cv_.wait(l, [this] { return !held_ || stopping_; });
      status = status_;
    }
    res.status = status;
    res.set_content(status == 200 ? R"({"status": 1})" : R"({"type": "server_error"})", "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandinAnalytics::~StandinAnalytics() { stop(); }

void StandinAnalytics::stop() {
  {
    std::lock_guard l(m_);
    // Held handlers must wake here, or join() below would wait for them forever.
    stopping_ = true;
    cv_.notify_all();
  }
  // After make_unreachable() the thread is already joined, so the destructor's call skips this
  // block.
  if (thread_.joinable()) {
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
    thread_.join();
  }
}

std::string StandinAnalytics::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandinAnalytics::set_status(int status) {
  std::lock_guard l(m_);
  status_ = status;
}

void StandinAnalytics::hold() {
  std::lock_guard l(m_);
  held_ = true;
}

void StandinAnalytics::release() {
  std::lock_guard l(m_);
  held_ = false;
  cv_.notify_all();
}

void StandinAnalytics::make_unreachable() { stop(); }

std::vector<AnalyticsPost> StandinAnalytics::posts() const {
  std::lock_guard l(m_);
  return posts_;
}

std::size_t StandinAnalytics::count() const {
  std::lock_guard l(m_);
  return posts_.size();
}

bool StandinAnalytics::wait_for_count(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock l(m_);
  // Returns true at once if n posts are already recorded, and false if the limit passes first.
  return cv_.wait_for(l, limit, [&] { return posts_.size() >= n; });
}

}  // namespace quillbox::testing
