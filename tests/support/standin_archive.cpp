/*
 * Runs an HTTP server on a loopback port in its own thread and answers requests from state the
 * tests can set. The two handlers only translate between HTTP and probe() or upload(), which
 * record the request first and then choose the answer. Handlers run on server threads while tests
 * call in from theirs, so m_ guards the records, fixed answers and hold flag. cv_ works in both
 * directions: upload() signals an arrival to wait_for_uploads(), and release_uploads() wakes
 * uploads being held.
 */
#include "support/standin_archive.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>

namespace quillbox::testing {
namespace {

std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::string();
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off again: "QQ==" gives
  // n = 3 and pad = 2, leaving the single byte "A".
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string bearer_token(const std::string& authorization) {
  const std::string prefix = "Bearer ";
  // Searching backwards from position 0 can match only at the start. Any other scheme, or a
  // missing header, yields an empty token.
  if (authorization.rfind(prefix, 0) != 0) return {};
  return authorization.substr(prefix.size());
}

}  // namespace

StandinArchive::StandinArchive(std::set<std::string> accepted_tokens)
    : server_(std::make_unique<httplib::Server>()), accepted_(std::move(accepted_tokens)) {
  server_->set_keep_alive_timeout(1);
  // httplib writes headers and body separately; without this each answer waits for a delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->Get(R"(/api/v1/documents/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    auto a = probe(req.get_header_value("Authorization"));
    res.status = a.status;
    res.set_content(a.body, "application/json");
  });
  server_->Post("/api/v1/documents", [this](const httplib::Request& req, httplib::Response& res) {
    ArchiveUpload u;
    u.authorization = req.get_header_value("Authorization");
    u.content_type = req.get_header_value("Content-Type");
    u.raw_body = req.body;
    // With exceptions turned off, malformed JSON gives a value that is no object, so the upload is
    // still recorded, with its raw body and null metadata.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_object()) {
      if (body.contains("fileContent") && body["fileContent"].is_string()) {
        if (auto bytes = base64_decode(body["fileContent"].get<std::string>())) {
          u.file_bytes = std::move(*bytes);
          u.file_content_valid_base64 = true;
        }
      }
      if (body.contains("metadata")) u.metadata = body["metadata"];
    }
    auto a = upload(std::move(u));
    res.status = a.status;
    res.set_content(a.body, "application/json");
  });
  // Binding before the thread starts fixes the port, so base_url() is usable once the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandinArchive::~StandinArchive() {
  // Held uploads must be let go first: a handler still waiting in upload() would keep the join
  // below from finishing.
  release_uploads();
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string StandinArchive::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StandinArchive::answer_probe(std::optional<ArchiveAnswer> a) {
  std::lock_guard l(m_);
  probe_answer_ = std::move(a);
}

void StandinArchive::answer_upload(std::optional<ArchiveAnswer> a) {
  std::lock_guard l(m_);
  upload_answer_ = std::move(a);
}

std::string StandinArchive::result_body(const std::string& document_id) {
  return nlohmann::json{{"result", {{"success", true}, {"documentId", document_id}}}, {"error", nullptr}}.dump();
}

std::string StandinArchive::error_body(const std::string& code, const std::string& message) {
  return nlohmann::json{{"result", nullptr}, {"error", {{"errorCode", code}, {"errorMessage", message}}}}.dump();
}

void StandinArchive::hold_uploads() {
  std::lock_guard l(m_);
  holding_ = true;
}

void StandinArchive::release_uploads() {
  std::lock_guard l(m_);
  holding_ = false;
  cv_.notify_all();
}

bool StandinArchive::wait_for_uploads(std::size_t n, int timeout_ms) {
  std::unique_lock l(m_);
  // The count covers uploads since construction, including held ones, as uploads_ never shrinks.
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return uploads_.size() >= n; });
}

std::vector<ArchiveUpload> StandinArchive::uploads() const {
  std::lock_guard l(m_);
  return uploads_;
}

std::vector<std::string> StandinArchive::probe_authorizations() const {
  std::lock_guard l(m_);
  return probes_;
}

ArchiveAnswer StandinArchive::probe(const std::string& authorization) {
  std::lock_guard l(m_);
  probes_.push_back(authorization);
  if (probe_answer_) return *probe_answer_;
  if (accepted_.contains(bearer_token(authorization)))
    return {404, error_body("DOCUMENT_NOT_FOUND", "Document not found")};
  return {401, error_body("FAILED_TO_VALIDATE_API_KEY", "Failed to validate API key")};
}

ArchiveAnswer StandinArchive::upload(ArchiveUpload u) {
  std::unique_lock l(m_);
  // Token and path are taken out before u is moved into uploads_.
  std::string token = bearer_token(u.authorization);
  std::string path;
  if (u.metadata.is_object() && u.metadata.value("filePath", nlohmann::json()).is_string() &&
      u.metadata.value("fileName", nlohmann::json()).is_string())
    path = u.metadata["filePath"].get<std::string>() + "/" + u.metadata["fileName"].get<std::string>();
  uploads_.push_back(std::move(u));
  cv_.notify_all();
  // Waiting gives up m_, so further uploads can arrive and be counted meanwhile. The fixed answer
  // is read afterwards, so one set during the hold applies to held uploads too.
  cv_.wait(l, [&] { return !holding_; });
  if (upload_answer_) return *upload_answer_;
  if (!accepted_.contains(token)) return {200, error_body("FAILED_TO_VALIDATE_API_KEY", "Failed to validate API key")};
  // Only uploads that get this far claim their path; one refused above can be sent again and
  // stored. Ids advance only on success: doc-1, then doc-2.
  if (!stored_paths_.insert(path).second)
    return {200, error_body("FILE_WAS_ALREADY_UPLOADED", "File was already uploaded")};
  return {201, result_body("doc-" + std::to_string(next_id_++))};
}

}  // namespace quillbox::testing
