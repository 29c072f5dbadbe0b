/*
 * Runs an HTTP server on a loopback port in a thread of its own and answers GET requests, by
 * default with a body computed from the path's hash, so a test can work out the expected bytes
 * through content(). Setters and request handlers meet in the state guarded by m_. A handler
 * counts its request, waits out a hold, copies its answer and pace under that lock and then works
 * on the copies, so a later set() leaves answers already under way as they are. One condition
 * variable serves holds, stalls, drip pauses and wait_for_requests, which is why its waits carry
 * predicates.
 */
#include "support/standin_pdf.hpp"

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace quillbox::testing {
namespace {

constexpr std::string_view kMagic = "%PDF-1.4\n";
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

std::size_t StandinPdf::path_hash(const std::string& path) { return std::hash<std::string>{}(path); }

// Depends on nothing but its arguments, so a piece can start at any offset and still match
// content(). Past the nine magic bytes the letters step by 5 (31 mod 26): with hash 0, offset 9
// gives 279 % 26 = 19, 't', and offset 10 gives 310 % 26 = 24, 'y'.
char StandinPdf::content_byte(std::size_t hash, std::size_t offset) {
  if (offset < kMagic.size()) return kMagic[offset];
  return static_cast<char>('a' + (offset * 31 + hash) % 26);
}

std::string StandinPdf::content(const std::string& path, std::size_t size) {
  std::string out(size, '\0');
  std::size_t h = path_hash(path);
  for (std::size_t i = 0; i < size; ++i) out[i] = content_byte(h, i);
  return out;
}

StandinPdf::StandinPdf() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  // Headers and body leave in separate writes; without this Nagle holds the body back until
  // the client's delayed acknowledgement, some 40 ms per answer.
  server_->set_tcp_nodelay(true);
  server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    PdfAnswer a;
    PdfPace pace;
    {
      std::unique_lock l(m_);
      ++counts_[req.path];
      ++total_;
      cv_.notify_all();
      // Without stopping_ a handler still held at the end would never return, and the destructor's
      // join would hang.
      cv_.wait(l, [this] { return !held_ || stopping_; });
      // Looked up after the hold, so an answer set while the request is held still applies to it.
      a = answer_for(req.path);
      if (auto p = paces_.find(req.path); p != paces_.end()) pace = p->second;
      a.latency += extra_latency_;
    }
    if (a.latency.count() > 0) std::this_thread::sleep_for(a.latency);
    res.status = a.status;
    std::string path = req.path;
    std::optional<std::string> fixed = a.body;
    std::size_t size = fixed ? fixed->size() : a.size;
    std::optional<std::size_t> drop = a.drop_after;
    std::optional<std::size_t> stall = a.stall_after;
    std::size_t hash = path_hash(path);
    std::uint64_t generation = 0;
    {
      std::lock_guard l(m_);
      // Only a release_stalls() after this point ends this answer's stall; one made during the
      // latency wait does not.
      generation = stall_generation_;
    }
    auto drip_every = pace.drip_every;
    // A piece of zero bytes would never move the offset on.
    std::size_t drip_bytes = std::max<std::size_t>(pace.drip_bytes, 1);
    // Waits between pieces of a drip; false once the stand-in ends.
    auto pause = [this, drip_every] {
      std::unique_lock l(m_);
      return !cv_.wait_for(l, *drip_every, [this] { return stopping_; });
    };
    // Writes n body bytes from offset on: the fixed body's, else the made content's.
    auto write_piece = [fixed, hash](std::size_t offset, std::size_t n, httplib::DataSink& sink) {
      if (fixed) return sink.write(fixed->data() + offset, n);
      std::string chunk(n, '\0');
      for (std::size_t i = 0; i < n; ++i) chunk[i] = content_byte(hash, offset + i);
      return sink.write(chunk.data(), n);
    };
    if (pace.announced_length) {
      res.set_header("Content-Length", *pace.announced_length);
      // Given no size, the provider must end the body itself. drop_after and stall_after play no
      // part on this path.
      res.set_content_provider("application/pdf", [size, drip_every, drip_bytes, pause, write_piece](
                                                      std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) return false;  // closes the connection: the only end of such a body
        if (drip_every && !pause()) return false;
        return write_piece(offset, std::min(drip_every ? drip_bytes : kChunk, size - offset), sink);
      });
      return;
    }
    if (size == 0) {  // a provider of no bytes would be asked forever
      res.set_content(std::string(), "application/pdf");
      return;
    }
    res.set_content_provider(size, "application/pdf",
                             [this, drop, stall, generation, drip_every, drip_bytes, pause, write_piece](
                                 std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::size_t n = std::min(length, kChunk);
                               if (drip_every) {
                                 if (!pause()) return false;
                                 n = std::min(n, drip_bytes);
                               }
                               if (stall) {
                                 // The piece before was cut to end at the limit: with stall_after
                                 // 100 the calls below offset 100 send 100 bytes in all, and the
                                 // call at offset 100 waits here.
                                 if (offset >= *stall) {
                                   std::unique_lock l(m_);
                                   cv_.wait(l, [&] { return stopping_ || stall_generation_ != generation; });
                                   return false;  // then drops the connection
                                 }
                                 n = std::min(n, *stall - offset);
                               }
                               // Checked after the stall, so the lower limit wins and a tie
                               // stalls: stall 50 with drop 100 goes silent at 50, stall 100 with
                               // drop 50 closes at 50.
                               if (drop) {
                                 if (offset >= *drop) return false;  // drops the connection
                                 n = std::min(n, *drop - offset);
                               }
                               return write_piece(offset, n, sink);
                             });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandinPdf::~StandinPdf() {
  {
    // Must come before stop() and join(): handlers waiting in a hold, a stall or a drip pause have
    // to leave first. A latency sleep is not cut short.
    std::lock_guard l(m_);
    stopping_ = true;
    cv_.notify_all();
  }
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string StandinPdf::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The caller holds m_; locking it here as well would deadlock, as the mutex is not recursive.
PdfAnswer StandinPdf::answer_for(const std::string& path) {
  auto it = answers_.find(path);
  return it == answers_.end() ? default_ : it->second;
}

void StandinPdf::set(const std::string& path, PdfAnswer answer) {
  std::lock_guard l(m_);
  answers_[path] = std::move(answer);
}

void StandinPdf::set_default(PdfAnswer answer) {
  std::lock_guard l(m_);
  default_ = std::move(answer);
}

void StandinPdf::set_pace(const std::string& path, PdfPace pace) {
  std::lock_guard l(m_);
  paces_[path] = std::move(pace);
}

void StandinPdf::set_latency(std::chrono::milliseconds extra) {
  std::lock_guard l(m_);
  extra_latency_ = extra;
}

void StandinPdf::hold() {
  std::lock_guard l(m_);
  held_ = true;
}

void StandinPdf::release() {
  std::lock_guard l(m_);
  held_ = false;
  cv_.notify_all();
}

bool StandinPdf::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(m_);
  // Counts requests to all paths since construction, so n is a running total and not a number of
  // new requests.
  return cv_.wait_for(l, limit, [&] { return total_ >= n; });
}

void StandinPdf::release_stalls() {
  std::lock_guard l(m_);
  // A counter and not a flag: answers begun later remember the new value and stall again without a
  // reset.
  ++stall_generation_;
  cv_.notify_all();
}

std::size_t StandinPdf::requests(const std::string& path) const {
  std::lock_guard l(m_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t StandinPdf::total_requests() const {
  std::lock_guard l(m_);
  return total_;
}

}  // namespace quillbox::testing
