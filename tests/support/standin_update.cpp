/*
 * Runs an HTTP server on a loopback port in its own thread with two GET routes, one for the update
 * check and one for the package. Setters change the prepared answers and getters copy out what was
 * recorded, both under the mutex the handlers also take, so tests can call them while requests
 * run. The port is bound before the thread starts, so the URLs are valid once the constructor
 * returns.
 */
#include "support/standin_update.hpp"

#include <httplib.h>

#include <chrono>

namespace quillbox::testing {

UpdateStandin::UpdateStandin() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  // httplib writes headers and body separately; without this each answer waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->Get("/_functions/checkUpdate", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m_);
    // A missing query parameter is recorded as an empty string, the same as one sent empty.
    checks_.push_back({req.get_param_value("target"), req.get_param_value("arch"), req.get_param_value("version")});
    res.status = status_;
    if (status_ != 204) res.set_content(body_, content_type_);
  });
  server_->Get("/download/quillbox", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(m_);
    ++package_requests_;
    package_accept_encoding_ = req.get_header_value("Accept-Encoding");
    if (!chunked_) {
      res.set_content(package_, "application/octet-stream");
      return;
    }
    // The provider runs after this handler has returned and released the lock, so it owns a copy
    // that a later set_package() cannot change.
    auto bytes = std::make_shared<std::string>(package_);
    res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
      if (offset >= bytes->size()) {
        sink.done();
        return true;
      }
      // A package of 10000 bytes leaves as 4096, 4096 and 1808.
      std::size_t n = std::min<std::size_t>(4096, bytes->size() - offset);
      return sink.write(bytes->data() + offset, n);
    });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateStandin::~UpdateStandin() {
  while (!server_->is_running() && thread_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string UpdateStandin::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string UpdateStandin::package_url() const { return base_url() + "/download/quillbox"; }

void UpdateStandin::answer_no_update() {
  std::lock_guard l(m_);
  status_ = 204;
  body_.clear();
}

// Takes no lock itself, since answer_raw() does; the content type goes back to JSON through its
// default argument.
void UpdateStandin::answer_update(const nlohmann::json& body) { answer_raw(200, body.dump()); }

void UpdateStandin::answer_raw(int status, std::string body, std::string content_type) {
  std::lock_guard l(m_);
  status_ = status;
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

void UpdateStandin::set_package(std::string bytes, bool chunked) {
  std::lock_guard l(m_);
  package_ = std::move(bytes);
  chunked_ = chunked;
}

std::vector<UpdateStandin::Check> UpdateStandin::checks() const {
  std::lock_guard l(m_);
  return checks_;
}

std::string UpdateStandin::package_accept_encoding() const {
  std::lock_guard l(m_);
  return package_accept_encoding_;
}

int UpdateStandin::package_requests() const {
  std::lock_guard l(m_);
  return package_requests_;
}

}  // namespace quillbox::testing
