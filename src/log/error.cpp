/*
 * Turns failures of different types into one Error and reports each on the way. The debug_text
 * overloads make a text of the failure, report_error logs it and queues the telemetry event, and
 * capture_http first picks the code by the kind of HTTP error.
 */
#include "log/error.hpp"

#include <fmt/format.h>

#include "log/logger.hpp"
#include "log/posthog/posthog.hpp"
#include "net/http_client.hpp"

namespace quillbox::log {
namespace {

constexpr std::string_view kMark = "<address>";

// Curl's own texts may quote an address; nothing that looks like one may reach the log or
// telemetry.
std::string strip_addresses(std::string text, const std::optional<std::string>& url) {
  // An empty address would match at every position and the loop would never end. The exact address
  // goes first because the pass below stops at a blank or quote, which an address may itself
  // contain.
  if (url && !url->empty()) {
    for (auto at = text.find(*url); at != std::string::npos; at = text.find(*url, at + kMark.size()))
      text.replace(at, url->size(), kMark);
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    for (auto at = text.find(scheme); at != std::string::npos; at = text.find(scheme, at + kMark.size())) {
      auto end = text.find_first_of(" \t\r\n\"'", at);
      if (end == std::string::npos) end = text.size();
      text.replace(at, end - at, kMark);
    }
  }
  return text;
}

}  // namespace

nlohmann::json to_json(const Error& e) { return nlohmann::json{{"code", e.code}}; }

void to_json(nlohmann::json& j, const Error& e) { j = to_json(e); }

Error report_error(std::string_view code, std::string_view message) {
  std::string_view area = code;
  std::optional<std::string_view> reason;
  // "a/b/c" gives area "a" and reason "b"; a code without a slash is all area, and the message is
  // then logged with no prefix.
  if (auto slash = code.find('/'); slash != std::string_view::npos) {
    area = code.substr(0, slash);
    std::string_view rest = code.substr(slash + 1);
    reason = rest.substr(0, rest.find('/'));
  }
  const std::string text = reason ? fmt::format("{}: {}", *reason, message) : std::string(message);
  write(Level::Error, fmt::format("quillbox::{}", area), text);
  posthog::send_error(std::string(code), std::string(message));
  return Error{std::string(code)};
}

std::string debug_text(std::string_view s) { return std::string(s); }

std::string debug_text(const std::error_code& e) {
  return fmt::format("{} ({} error {})", e.message(), e.category().name(), e.value());
}

std::string debug_text(const std::exception& e) { return e.what(); }

std::string debug_text(const net::HttpError& e) {
  const net::HttpError clean = e.without_url();
  // The address to strip comes from e, since clean no longer has one.
  return strip_addresses(clean.text(), e.url);
}

std::string debug_text(const net::Response& r) { return fmt::format("HTTP status {}", r.status); }

Error capture_http(std::string_view code, const net::HttpError& e) {
  // A transfer cancelled before any answer arrived is of kind Request too; a caller that treats a
  // cancel differently must look at the cause first.
  const std::string_view chosen = e.kind == net::ErrorKind::Request ? codes::shared_network_issues : code;
  return report_error(chosen, debug_text(e));
}

}  // namespace quillbox::log
