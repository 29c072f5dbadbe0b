#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "abaninja/api/json.hpp"
#include "domain/records.hpp"
#include "log/error.hpp"
#include "net/http_client.hpp"
#include "oauth/client.hpp"

namespace quillbox::abaninja::api {

inline constexpr std::uint32_t kPageSize = 1000;

// The signed-in accounting API. Copies share the OAuth client and the HTTP client's pool;
// the handler has no mutable state of its own, so copies need no lock.
class ApiHandler {
 public:
  static ApiHandler init(std::shared_ptr<oauth::OAuthClient> oauth);

  // One authorised request; the body is read into the envelope of T.
  template <class T>
  std::expected<json::AbaResponse<T>, log::Error> get(const std::string& url, std::string_view code) const {
    auto body = request("GET", url, std::nullopt, code);
    if (!body) return std::unexpected(std::move(body.error()));
    return json::read_response<T>(*body, code);
  }
  std::expected<json::AbaResponse<json::AbaInvoicePdf>, log::Error> patch(const std::string& url,
                                                                          const std::optional<std::string>& body,
                                                                          std::string_view code) const;

  // Tenants.
  std::expected<std::vector<domain::Tenant>, log::Error> get_tenants_url(const std::string& url) const;
  std::expected<std::vector<domain::Tenant>, log::Error> get_tenants(const std::optional<std::string>& selector) const;
  std::expected<bool, log::Error> has_advanced_accounting(std::string_view tenant_id) const;

  // Every document of the five kinds for a tenant and a range, in the fixed order
  // (supplier credit notes when advanced, receipts, invoices, credit notes, journal).
  std::expected<std::vector<domain::Document>, log::Error> get_documents(std::string_view tenant_id,
                                                                         const domain::Date& from,
                                                                         const domain::Date& to) const;
  std::expected<std::vector<domain::Document>, log::Error> get_documents(const domain::DownloadConfig& config) const;

  using RemoteIdRule = std::function<std::string(const json::AbaInvoice&)>;
  std::expected<std::vector<domain::Document>, log::Error> get_docs(std::string_view tenant_id,
                                                                    std::string_view report_kind,
                                                                    domain::DocumentKind kind, const domain::Date& from,
                                                                    const domain::Date& to, std::string_view code,
                                                                    const RemoteIdRule& remote_id) const;
  std::expected<std::vector<domain::Document>, log::Error> get_supplier_credit_notes(std::string_view tenant_id,
                                                                                     const domain::Date& from,
                                                                                     const domain::Date& to) const;

  // Journal.
  std::expected<std::vector<domain::Document>, log::Error> get_journal_documents(std::string_view tenant_id,
                                                                                 const domain::Date& from,
                                                                                 const domain::Date& to) const;
  std::expected<std::vector<json::AbaAccountingYear>, log::Error> get_accounting_years(
      std::string_view tenant_id) const;
  std::expected<std::vector<domain::Document>, log::Error> get_documents_from_accounting_year(
      std::string_view tenant_id, std::uint64_t year_id, const domain::Date& from, const domain::Date& to) const;

  // The PDF address of one document, exactly as the service answers it.
  std::expected<std::string, log::Error> get_download_url(std::string_view tenant_id,
                                                          const domain::Document& document) const;
  std::expected<std::string, log::Error> get_download_url(const domain::DownloadConfig& config,
                                                          const domain::Document& document) const {
    return get_download_url(config.tenant_id, document);
  }

  const std::shared_ptr<oauth::OAuthClient>& oauth() const { return oauth_; }

  // A copy whose requests carry the token (a download's), so cancelling it ends them.
  ApiHandler with_stop(std::stop_token stop) const;

 private:
  ApiHandler(std::shared_ptr<oauth::OAuthClient> oauth, net::Client client, std::stop_token stop = {});

  // Token, headers, send, status check; answers the body text. A 401 for a token held valid
  // is met with one refresh and the same request again.
  std::expected<std::string, log::Error> request(const std::string& method, const std::string& url,
                                                 const std::optional<std::string>& body, std::string_view code) const;

  std::shared_ptr<oauth::OAuthClient> oauth_;
  net::Client client_;
  std::stop_token stop_;  // also ends a token refresh made for a request
};

}  // namespace quillbox::abaninja::api

namespace quillbox::abaninja {
using ApiHandler = api::ApiHandler;
}  // namespace quillbox::abaninja
