#include "abaninja/api/handler.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "abaninja/api/endpoints.hpp"
#include "log/codes.hpp"

namespace quillbox::abaninja::api {

ApiHandler::ApiHandler(std::shared_ptr<oauth::OAuthClient> oauth, net::Client client, std::stop_token stop)
    : oauth_(std::move(oauth)), client_(std::move(client)), stop_(std::move(stop)) {}

ApiHandler ApiHandler::with_stop(std::stop_token stop) const {
  return ApiHandler(oauth_, client_.with_stop(stop), stop);
}

ApiHandler ApiHandler::init(std::shared_ptr<oauth::OAuthClient> oauth) {
  // Default settings: no default header, cookie store or user agent of our own.
  net::ClientOptions options;
  try {
    return ApiHandler(std::move(oauth), net::Client(options));
  } catch (const std::exception&) {
    // Only when the TLS layer cannot start; the calling task ends here.
    throw std::runtime_error("client failed to build");
  }
}

std::expected<std::string, log::Error> ApiHandler::request(const std::string& method, const std::string& url,
                                                           const std::optional<std::string>& body,
                                                           std::string_view code) const {
  auto send = [&](const std::string& token) {
    net::Request req;
    req.method = method;
    req.url = url;
    req.timeout = net::small_request_deadline();
    if (body) req.body = *body;
    req.headers.emplace_back("Authorization", "Bearer " + token);
    req.headers.emplace_back("Content-Type", "application/json");
    // A PATCH without a body still says so; without a length a server waits for one.
    if (method != "GET" && req.body.empty()) req.headers.emplace_back("Content-Length", "0");
    return client_.send(req);
  };

  auto token = oauth_->access_token(stop_);
  if (!token) return std::unexpected(std::move(token.error()));
  auto response = send(token->value);
  // The service no longer takes a token our clock still holds valid (the machine slept past
  // its end, or the service ended it early): one refresh, then the same request once more.
  if (response && response->status == 401 && !token->refreshed) {
    token = oauth_->renew_refused(token->value, stop_);
    if (!token) return std::unexpected(std::move(token.error()));
    response = send(token->value);
  }
  auto sent = log::capture(std::move(response), code);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (!sent->success()) return std::unexpected(log::report_error(code, fmt::format("HTTP status {}", sent->status)));
  return std::move(sent->body);
}

std::expected<json::AbaResponse<json::AbaInvoicePdf>, log::Error> ApiHandler::patch(
    const std::string& url, const std::optional<std::string>& body, std::string_view code) const {
  auto text = request("PATCH", url, body, code);
  if (!text) return std::unexpected(std::move(text.error()));
  return json::read_response<json::AbaInvoicePdf>(*text, code);
}

std::expected<std::vector<domain::Tenant>, log::Error> ApiHandler::get_tenants_url(const std::string& url) const {
  auto reply = get<std::vector<json::AbaTenant>>(url, log::codes::abaninja_get_tenants_failed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  std::vector<domain::Tenant> tenants;
  tenants.reserve(reply->data.size());
  for (auto& t : reply->data) {
    domain::Tenant tenant;
    tenant.uuid = std::move(t.uuid);
    tenant.name = std::move(t.name);
    tenant.initials = std::move(t.initials);
    tenant.initials_color = std::move(t.initials_color);
    tenant.logo = std::move(t.logo_url);
    if (t.locale) tenant.language = domain::language_from_iso(*t.locale);
    tenants.push_back(std::move(tenant));
  }
  return tenants;
}

// No selector lists the accounts, "." lists the companies of the first account, and other text is
// taken as the uuid of the account whose companies are wanted.
std::expected<std::vector<domain::Tenant>, log::Error> ApiHandler::get_tenants(
    const std::optional<std::string>& selector) const {
  if (!selector) return get_tenants_url(endpoints::accounts());
  if (*selector == ".") {
    auto accounts = get_tenants_url(endpoints::accounts());
    if (!accounts) return accounts;
    // front() below needs an element, so an empty account list is answered as it is, without an
    // error.
    if (accounts->empty()) return accounts;
    return get_tenants_url(endpoints::companies(accounts->front().uuid));
  }
  return get_tenants_url(endpoints::companies(*selector));
}

std::expected<bool, log::Error> ApiHandler::has_advanced_accounting(std::string_view tenant_id) const {
  auto reply = get<std::vector<std::string>>(endpoints::modules(tenant_id), log::codes::abaninja_get_journal_failed);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Only a list holding exactly the one entry "Starter" means no; an empty list or "Starter"
  // beside another module counts as advanced.
  return !(reply->data.size() == 1 && reply->data.front() == "Starter");
}

}  // namespace quillbox::abaninja::api
