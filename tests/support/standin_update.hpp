#pragma once
// Stand-in of the product web site's update endpoint: answers the update check as set and
// serves one package file. Records every check it received.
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

class UpdateStandin {
 public:
  struct Check {
    std::string target, arch, version;
  };

  UpdateStandin();
  ~UpdateStandin();
  UpdateStandin(const UpdateStandin&) = delete;
  UpdateStandin& operator=(const UpdateStandin&) = delete;

  std::string base_url() const;
  // Where set_package's bytes are served.
  std::string package_url() const;

  void answer_no_update();                         // 204 (the default)
  void answer_update(const nlohmann::json& body);  // 200 with that JSON
  void answer_raw(int status, std::string body, std::string content_type = "application/json");
  // chunked: sent without Content-Length.
  void set_package(std::string bytes, bool chunked = false);

  std::vector<Check> checks() const;
  int package_requests() const;
  // The Accept-Encoding of the last package request ("" when none was sent).
  std::string package_accept_encoding() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  int status_ = 204;
  std::string body_;
  std::string content_type_ = "application/json";
  std::string package_;
  bool chunked_ = false;
  std::vector<Check> checks_;
  int package_requests_ = 0;
  std::string package_accept_encoding_;
};

}  // namespace quillbox::testing
