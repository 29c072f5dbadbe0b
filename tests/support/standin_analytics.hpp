#pragma once
// Loopback stand-in of the analytics capture endpoint ("/i/v0/e/"). Records every posted body
// with its path and content type; can answer with an error status, hold requests until
// released, or stop listening altogether so that connections are refused.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quillbox::testing {

struct AnalyticsPost {
  std::string path;
  std::string content_type;
  std::string body;
  nlohmann::json json;  // the parsed body; null when it was not JSON
};

class StandinAnalytics {
 public:
  StandinAnalytics();
  ~StandinAnalytics();
  StandinAnalytics(const StandinAnalytics&) = delete;
  StandinAnalytics& operator=(const StandinAnalytics&) = delete;

  std::string base_url() const;

  // Answer every later post with this status (200 by default).
  void set_status(int status);
  // Later posts are recorded at once but answered only after release().
  void hold();
  void release();
  // Stop listening for good: later connections are refused.
  void make_unreachable();

  std::vector<AnalyticsPost> posts() const;
  std::size_t count() const;
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void stop();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<AnalyticsPost> posts_;
  int status_ = 200;
  bool held_ = false;
  bool stopping_ = false;
};

}  // namespace quillbox::testing
