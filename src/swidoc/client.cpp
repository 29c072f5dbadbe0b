/*
 * Talks to the Swidoc HTTP API: checks and stores a token, and uploads documents with their
 * metadata. Copies of a client share one Shared, so a token stored or cleared through one copy
 * counts for the others, while each copy has its own stop token. sign_in or restore has to provide
 * a token before upload_document can send. An upload goes from the opened file through metadata,
 * token and request to the reply's envelope, and a failing stage returns a log::Error whose code
 * names the kind of failure.
 */
#include "swidoc/client.hpp"

#include <fmt/format.h>

#include "domain/naming.hpp"
#include "net/http_client.hpp"
#include "shell/core/settings.hpp"
#include "swidoc/credentials.hpp"
#include "swidoc/metadata.hpp"
#include "swidoc/request.hpp"
#include "swidoc/response.hpp"
#include "swidoc/status_text.hpp"
#include "swidoc/upload_body.hpp"

namespace quillbox::swidoc {
namespace {

constexpr const char* documents_path = "/api/v1/documents";
// A fixed identifier: a valid token gets a result or "DOCUMENT_NOT_FOUND" for it.
constexpr const char* probe_path = "/api/v1/documents/Ff2a5s5qwr33a";

net::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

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

// The copy keeps pointing at the same Shared; only its requests follow the given stop token, and
// this client's own is unchanged.
SwidocClient SwidocClient::with_stop(std::stop_token stop) const {
  SwidocClient c = *this;
  c.stop_ = std::move(stop);
  return c;
}

std::expected<void, log::Error> SwidocClient::sign_in(const std::string& token) const {
  net::Request probe;
  probe.url = shared_->base_url + probe_path;
  probe.timeout = net::small_request_deadline();
  probe.headers = bearer(token);
  probe.stop = stop_;
  auto reply = shared_->client.send(probe);
  if (!reply) return std::unexpected(log::capture_http("swidoc/token-invalid", reply.error()));

  // The status is not looked at: the envelope alone decides.
  auto envelope = read_probe_response(reply->body);
  if (!envelope) return std::unexpected(log::capture_error("swidoc/token-invalid", envelope.error()));
  // DOCUMENT_NOT_FOUND shows that the token got past the check, so it counts as success, as does
  // an envelope without an error. Other error codes, an unreadable envelope and a failed
  // connection all end as token-invalid.
  if (envelope->error && envelope->error->error_code != "DOCUMENT_NOT_FOUND")
    return std::unexpected(log::capture_error("swidoc/token-invalid", *envelope->error));

  // Stored only now, so a refused token leaves the earlier one in place.
  shared_->credentials->store_token(token);
  return {};
}

bool SwidocClient::restore() const { return shared_->credentials->restore(); }

void SwidocClient::sign_out() const { shared_->credentials->clear(); }

std::expected<UploadResult, log::Error> SwidocClient::upload_document(const domain::DownloadConfig& config,
                                                                      const domain::Document& document) const {
  // Opened and checked now; read while the request is sent.
  auto body = UploadBody::open(domain::local_path(config, document));
  if (!body) return std::unexpected(log::capture_error("swidoc/file-not-found", body.error()));

  Metadata meta;
  meta.tags = swidoc_tags(config, document);
  meta.search_attributes = swidoc_attrs(config, document);
  meta.file_name = document.file_name;
  meta.file_path = swidoc_file_path(config, document);
  meta.description = swidoc_desc(config, document);
  meta.archive_duration = duration_ms(config.swidoc);
  body->set_metadata(meta);

  net::Request request;
  request.method = "POST";
  request.url = shared_->base_url + documents_path;
  request.stop = stop_;

  // Each upload takes its own copy, so a sign-out stops the uploads that have not been sent.
  auto token = shared_->credentials->token();
  if (!token) return std::unexpected(log::report_error("swidoc/token-required", "Swidoc Token is not available"));

  request.headers = bearer(*token);
  request.headers.emplace_back("Content-Type", "application/json");
  // The length is taken after set_metadata, the last change to the body. The source below borrows
  // body by reference, so body has to outlive send.
  request.body_length = body->length();
  request.body_source = [&body](std::uint64_t offset, char* buf, std::size_t size) {
    return body->read(offset, buf, size);
  };

  auto reply = shared_->client.send(request);
  // The body is asked first, so that a file that could not be read while sending is reported as a
  // file problem and not as a failed upload.
  if (!reply && body->read_error())
    return std::unexpected(log::capture_error("swidoc/file-not-found", *body->read_error()));
  if (!reply) return std::unexpected(log::capture_http("swidoc/upload-failed", reply.error()));
  if (!reply->success()) return std::unexpected(log::report_error("swidoc/upload-failed", status_text(reply->status)));

  auto envelope = read_upload_response(reply->body);
  if (!envelope) return std::unexpected(log::capture_error("swidoc/upload-failed", envelope.error()));

  // A result wins if the envelope holds both. A file that was already uploaded is a success too,
  // with no document id and the flag set to true.
  if (envelope->result) return UploadResult{envelope->result->document_id, false};
  if (envelope->error) {
    if (envelope->error->error_code == "FILE_WAS_ALREADY_UPLOADED") return UploadResult{std::nullopt, true};
    // The token stays: the user decides whether to sign out.
    if (envelope->error->error_code == "FAILED_TO_VALIDATE_API_KEY")
      return std::unexpected(log::capture_error("swidoc/token-invalid", *envelope->error));
    return std::unexpected(log::capture_error("swidoc/upload-failed", *envelope->error));
  }
  // Reached with neither result nor error, so the envelope's text goes into the report.
  return std::unexpected(log::report_error("swidoc/upload-failed", "empty reply: " + debug_text(*envelope)));
}

}  // namespace quillbox::swidoc
