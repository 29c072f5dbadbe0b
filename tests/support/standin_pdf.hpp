#pragma once
// Loopback stand-in of the host that serves the documents' PDF files. Every GET path is
// answered; per path a test chooses the body size (or a fixed body), the status, a
// connection dropped after some bytes of the body, and added latency. Bodies are made on
// the fly in chunks, so a 200 MB answer costs no memory here.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace quillbox::testing {

struct PdfAnswer {
  int status = 200;
  std::size_t size = 2048;                // body bytes (made by StandinPdf::content)
  std::optional<std::string> body;        // a fixed body instead
  std::optional<std::size_t> drop_after;  // close the connection after this many body bytes
  std::chrono::milliseconds latency{0};   // wait before answering
  // Send the headers and this many body bytes, then go silent (neither data nor close) until
  // release_stalls() or the stand-in ends.
  std::optional<std::size_t> stall_after;
};

// How a path's answer misbehaves in its pace or its length (beside its PdfAnswer).
struct PdfPace {
  // Send the body in pieces of drip_bytes, one every drip_every (a slow or a dripping peer).
  std::optional<std::chrono::milliseconds> drip_every;
  std::size_t drip_bytes = 1;
  // Announce this Content-Length (any text) and send the body until the connection closes.
  std::optional<std::string> announced_length;
};

class StandinPdf {
 public:
  StandinPdf();
  ~StandinPdf();
  StandinPdf(const StandinPdf&) = delete;
  StandinPdf& operator=(const StandinPdf&) = delete;

  std::string base_url() const;
  std::string url(const std::string& path) const { return base_url() + path; }  // path starts with "/"

  void set(const std::string& path, PdfAnswer answer);
  void set_default(PdfAnswer answer);  // for paths without an answer of their own
  void set_pace(const std::string& path, PdfPace pace);
  void set_latency(std::chrono::milliseconds extra);  // added to every request

  // Held requests are counted at once but answered only after release().
  void hold();
  void release();
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Lets stalled answers go on: their connection is dropped.
  void release_stalls();

  std::size_t requests(const std::string& path) const;
  std::size_t total_requests() const;

  // The bytes a generated body of that path and size holds (starts with "%PDF-").
  static std::string content(const std::string& path, std::size_t size);
  static char content_byte(std::size_t hash, std::size_t offset);
  static std::size_t path_hash(const std::string& path);

 private:
  PdfAnswer answer_for(const std::string& path);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, PdfAnswer> answers_;
  std::map<std::string, PdfPace> paces_;
  PdfAnswer default_;
  std::chrono::milliseconds extra_latency_{0};
  std::map<std::string, std::size_t> counts_;
  std::size_t total_ = 0;
  bool held_ = false;
  std::uint64_t stall_generation_ = 0;
  bool stopping_ = false;
};

}  // namespace quillbox::testing
