#pragma once
// Loopback stand-in of the swiDOC archive: the token probe and the documents endpoint.
// By default a probe with an accepted token is answered "DOCUMENT_NOT_FOUND", any other
// token "FAILED_TO_VALIDATE_API_KEY"; an upload with an accepted token is stored (or
// answered "FILE_WAS_ALREADY_UPLOADED" for a file path and name seen before). Tests can
// set a fixed answer for either endpoint and hold uploads until released.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace quillbox::testing {

struct ArchiveUpload {
  std::string authorization;  // the Authorization header as received
  std::string content_type;
  std::string raw_body;
  std::string file_bytes;  // "fileContent" decoded
  bool file_content_valid_base64 = false;
  nlohmann::json metadata;  // "metadata" as received
};

struct ArchiveAnswer {
  int status = 200;
  std::string body;
};

class StandinArchive {
 public:
  explicit StandinArchive(std::set<std::string> accepted_tokens = {"swidoc-test-token"});
  ~StandinArchive();
  StandinArchive(const StandinArchive&) = delete;
  StandinArchive& operator=(const StandinArchive&) = delete;

  std::string base_url() const;

  // A fixed answer for every probe or every upload; none restores the default behaviour.
  void answer_probe(std::optional<ArchiveAnswer> a);
  void answer_upload(std::optional<ArchiveAnswer> a);

  // Envelope bodies as the archive writes them.
  static std::string result_body(const std::string& document_id);
  static std::string error_body(const std::string& code, const std::string& message);

  // Held uploads are recorded at once but answered only after release_uploads().
  void hold_uploads();
  void release_uploads();
  // Waits until at least n uploads were received; answers whether they were.
  bool wait_for_uploads(std::size_t n, int timeout_ms = 10000);

  std::vector<ArchiveUpload> uploads() const;
  std::vector<std::string> probe_authorizations() const;

 private:
  ArchiveAnswer probe(const std::string& authorization);
  ArchiveAnswer upload(ArchiveUpload u);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::set<std::string> accepted_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<ArchiveAnswer> probe_answer_;
  std::optional<ArchiveAnswer> upload_answer_;
  bool holding_ = false;
  std::vector<ArchiveUpload> uploads_;
  std::vector<std::string> probes_;
  std::set<std::string> stored_paths_;
  int next_id_ = 1;
};

}  // namespace quillbox::testing
