#include "swidoc/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "domain/naming.hpp"
#include "net/http_client.hpp"
#include "shell/core/settings.hpp"
#include "swidoc/credentials.hpp"
#include "swidoc/metadata.hpp"
#include "swidoc/request.hpp"
#include "swidoc/response.hpp"
#include "swidoc/status_text.hpp"

namespace quillbox::swidoc {
namespace {

constexpr const char* documents_path = "/api/v1/documents";
// A fixed identifier: a valid token gets a result or "DOCUMENT_NOT_FOUND" for it.
constexpr const char* probe_path = "/api/v1/documents/Ff2a5s5qwr33a";

net::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

// Step 1 (open) and step 2 (read) of the upload; both fail as a missing file.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(last_error());
  std::string bytes;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

struct SwidocClient::Shared {
  std::string base_url;
  net::Client client;
  std::shared_ptr<SwidocCredentials> credentials;
};

SwidocClient SwidocClient::init() {
  const auto& s = shell::settings();
  return init(SwidocOptions{s.swidoc_url, s.identifier});
}

SwidocClient SwidocClient::init(SwidocOptions options) {
  SwidocClient c;
  c.shared_ = std::make_shared<Shared>(Shared{std::move(options.base_url), net::Client(net::ClientOptions{}),
                                              SwidocCredentials::make_default(std::move(options.service))});
  return c;
}

std::expected<void, log::Error> SwidocClient::sign_in(const std::string& token) const {
  auto reply = shared_->client.get(shared_->base_url + probe_path, bearer(token));
  if (!reply) return std::unexpected(log::capture_http("swidoc/token-invalid", reply.error()));

  // The status is not looked at: the envelope alone decides.
  auto envelope = read_probe_response(reply->body);
  if (!envelope) return std::unexpected(log::capture_error("swidoc/token-invalid", envelope.error()));
  if (envelope->error && envelope->error->error_code != "DOCUMENT_NOT_FOUND")
    return std::unexpected(log::capture_error("swidoc/token-invalid", *envelope->error));

  shared_->credentials->store_token(token);
  return {};
}

bool SwidocClient::restore() const { return shared_->credentials->restore(); }

void SwidocClient::sign_out() const { shared_->credentials->clear(); }

std::expected<UploadResult, log::Error> SwidocClient::upload_document(const domain::DownloadConfig& config,
                                                                      const domain::Document& document) const {
  auto bytes = read_whole_file(domain::local_path(config, document));
  if (!bytes) return std::unexpected(log::capture_error("swidoc/file-not-found", bytes.error()));

  Metadata meta;
  meta.tags = swidoc_tags(config, document);
  meta.search_attributes = swidoc_attrs(config, document);
  meta.file_name = document.file_name;
  meta.file_path = swidoc_file_path(config, document);
  meta.description = swidoc_desc(config, document);
  meta.archive_duration = duration_ms(config.swidoc);

  std::string content = base64_encode(*bytes);
  bytes->clear();
  bytes->shrink_to_fit();

  net::Request request;
  request.method = "POST";
  request.url = shared_->base_url + documents_path;

  // Each upload takes its own copy, so a sign-out stops the uploads that have not been sent.
  auto token = shared_->credentials->token();
  if (!token) return std::unexpected(log::report_error("swidoc/token-required", "Swidoc Token is not available"));

  request.headers = bearer(*token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = upload_request_json(content, meta);
  content.clear();
  content.shrink_to_fit();

  auto reply = shared_->client.send(request);
  if (!reply) return std::unexpected(log::capture_http("swidoc/upload-failed", reply.error()));
  if (!reply->success()) return std::unexpected(log::report_error("swidoc/upload-failed", status_text(reply->status)));

  auto envelope = read_upload_response(reply->body);
  if (!envelope) return std::unexpected(log::capture_error("swidoc/upload-failed", envelope.error()));

  if (envelope->result) return UploadResult{envelope->result->document_id, false};
  if (envelope->error) {
    if (envelope->error->error_code == "FILE_WAS_ALREADY_UPLOADED") return UploadResult{std::nullopt, true};
    // The token stays: the user decides whether to sign out.
    if (envelope->error->error_code == "FAILED_TO_VALIDATE_API_KEY")
      return std::unexpected(log::capture_error("swidoc/token-invalid", *envelope->error));
    return std::unexpected(log::capture_error("swidoc/upload-failed", *envelope->error));
  }
  return std::unexpected(log::report_error("swidoc/upload-failed", "empty reply: " + debug_text(*envelope)));
}

}  // namespace quillbox::swidoc
