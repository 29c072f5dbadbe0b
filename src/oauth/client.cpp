#include "oauth/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "oauth/json_reader.hpp"
#include "oauth/random.hpp"

namespace quillbox::oauth {
namespace {

// Compared as a whole with the configured body_content_type, so a configured value with a charset
// suffix matches neither constant.
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
constexpr std::string_view kJson = "application/json";
// A token with two seconds or less left counts as expired: with expires_in 3600, get_token answers
// from memory for a little under 3598 seconds.
constexpr auto kRefreshMargin = std::chrono::seconds(2);

// The provider refused the grant itself (a refresh token revoked or expired, or the client
// no longer allowed), as opposed to a failure that may pass.
bool grant_refused(int status, std::string_view body) {
  if (status == 401) return true;
  if (status != 400) return false;
  auto doc = json_reader::parse_strict(body);
  if (!doc || !doc->value.is_object()) return false;
  auto it = doc->value.find("error");
  return it != doc->value.end() && it->is_string() && it->get<std::string>() == "invalid_grant";
}

// Form pairs as the URL standard reads them: "+" is a blank, a "%" that starts no valid
// escape stays as it is. So a stray key of the provider's never fails the redirect.
net::FormPairs form_pairs_lenient(std::string_view text) {
  auto decode = [](std::string_view part) {
    std::string plus(part);
    // Blanks come before percent-decoding, so an encoded plus survives: "1%2B2+3" becomes "1+2 3".
    // The other order would turn it into a blank as well.
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return net::percent_decode(plus);
  };
  net::FormPairs out;
  while (!text.empty()) {
    // Pairs are split while still encoded, so a "%26" or "%3D" inside a value does not cut it.
    // "a=1&&b" gives (a, 1) and (b, empty): empty pairs are dropped, and a key without "=" gets an
    // empty value.
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(decode(pair.substr(0, eq)),
                     decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1)));
  }
  return out;
}

// The URL standard drops every tab and newline before parsing; the sign-in lets tabs
// through in a redirect's Location.
std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Url::parse refuses control characters, so these three must go first. Others, such as NUL, stay
  // in and still fail the parse.
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

// The order here is the order in the request body. Keys within one list must differ, since the
// JSON body would keep just the last value of a repeated one.
net::FormPairs endpoint_pairs(const EndpointRequest& request) {
  if (auto* c = std::get_if<EndpointCodeRequest>(&request)) {
    return {{"client_id", c->client_id},
            {"redirect_uri", c->redirect_uri},
            {"code", c->code},
            {"code_verifier", c->code_verifier},
            {"grant_type", c->grant_type}};
  }
  const auto& r = std::get<EndpointRefreshRequest>(request);
  return {{"client_id", r.client_id}, {"grant_type", r.grant_type}, {"refresh_token", r.refresh_token}};
}

std::expected<TokenResponse, std::string> read_token_response(std::string_view body) {
  auto doc = json_reader::parse_strict(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  std::string error;
  // The reader points into doc, and repeated keys are matched by object address, so it must be
  // given this document's own value and list, and doc must outlive it.
  json_reader::ObjectReader r(doc->value, "", error, &doc->repeated);
  TokenResponse t;
  t.access_token = r.text("access_token");
  t.expires_in = r.u64("expires_in");
  t.refresh_token = r.text("refresh_token");
  // One check covers all three reads: after the first fault the later ones answer empty values, so
  // t may only be used when error is empty.
  if (!error.empty()) return std::unexpected(std::move(error));
  return t;
}

std::expected<RedirectQuery, std::string> read_redirect_query(std::string_view fragment) {
  auto pairs = form_pairs_lenient(fragment);
  std::optional<std::string> state;
  std::optional<std::string> code;
  for (auto& [k, v] : pairs) {
    // Keys other than these two are skipped, even when repeated. A repeated state or code is
    // refused, since either value could be the one meant. An empty value, as in "code=", still
    // counts as present.
    std::optional<std::string>* slot = k == "state" ? &state : k == "code" ? &code : nullptr;
    if (slot == nullptr) continue;
    if (slot->has_value()) return std::unexpected(fmt::format("duplicate field `{}`", k));
    *slot = std::move(v);
  }
  if (!state) return std::unexpected(std::string("missing field `state`"));
  if (!code) return std::unexpected(std::string("missing field `code`"));
  return RedirectQuery{std::move(*state), std::move(*code)};
}

// Carries the challenge but not the verifier, which first leaves the client in the code exchange;
// that is what ties the exchange to the client that began the sign-in.
net::FormPairs authorization_query(const OAuthConfig& config, const OAuthSession& session) {
  return {{"client_id", config.client_id},
          {"redirect_uri", config.redirect_uri},
          {"state", session.state},
          {"response_mode", session.response_mode},
          {"response_type", session.response_type},
          {"scope", config.scope},
          {"nonce", session.nonce},
          {"code_challenge", session.code_challenge},
          {"code_challenge_method", session.code_challenge_method}};
}

std::shared_ptr<OAuthClient> OAuthClient::init(net::Client client, const OAuthConfig& config, ExpiryClock clock) {
  return std::make_shared<OAuthClient>(std::move(client), config, std::move(clock));
}

OAuthClient::OAuthClient(net::Client client, const OAuthConfig& config, ExpiryClock clock)
    : config_(config), client_(std::move(client)), clock_(std::move(clock)) {}

std::chrono::nanoseconds OAuthClient::expiry_after(std::uint64_t seconds) const {
  using std::chrono::nanoseconds;
  const nanoseconds now = clock_();
  // Saturate instead of overflowing: such a token simply never expires here.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(nanoseconds::max() - now).count();
  if (seconds >= static_cast<std::uint64_t>(room)) return nanoseconds::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

OAuthSession OAuthClient::start_session() {
  OAuthSession s;
  s.code_verifier = random_unreserved(86);
  s.code_challenge = code_challenge_s256(s.code_verifier);
  s.state = random_uuid_v4();
  s.nonce = random_uuid_v4();
  {
    // Replaces a sign-in still pending: the redirect of the earlier one then fails the state
    // comparison in consume_redirect.
    auto slot = session_.lock();
    *slot = s;
  }
  return s;
}

std::expected<std::string, log::Error> OAuthClient::consume_redirect(std::string_view redirect) {
  auto url = log::capture(net::Url::parse(without_tabs_and_newlines(redirect)), config_.failure_code);
  if (!url) return std::unexpected(std::move(url.error()));
  // The answer is expected after "#", in line with the session's response_mode of "fragment"; a
  // query after "?" is not looked at.
  if (!url->fragment)
    return std::unexpected(log::report_error(config_.failure_code, "Redirect uri didn't have any fragment"));
  auto query = log::capture(read_redirect_query(*url->fragment), config_.failure_code);
  if (!query) return std::unexpected(std::move(query.error()));

  std::optional<OAuthSession> session;
  {
    auto slot = session_.lock();
    // Reading and clearing under one lock lets a session serve a single redirect, even when two
    // arrive together. A redirect that failed to parse above leaves the session pending, while one
    // with the wrong state uses it up.
    session = std::exchange(*slot, std::nullopt);
  }
  if (!session) return std::unexpected(log::report_error(config_.failure_code, "There's no active redirect session"));
  // Ties the redirect to the sign-in started here, and must come before the code is sent to the
  // token endpoint.
  if (query->state != session->state)
    return std::unexpected(log::report_error(config_.failure_code, "Redirect state does not fit session state"));

  EndpointCodeRequest request;
  request.client_id = config_.client_id;
  request.redirect_uri = config_.redirect_uri;
  request.code = std::move(query->code);
  request.code_verifier = std::move(session->code_verifier);
  auto response = post_endpoint(request);
  if (!response) return std::unexpected(std::move(response.error()));
  return apply_response(*response);
}

log::Error OAuthClient::not_signed_in(const TokenSlot& slot) const {
  return log::report_error(config_.not_signed_in_code,
                           slot.ended ? "The session has ended, sign in again" : "User is not signed in");
}

bool OAuthClient::has_tokens() { return token_.lock()->token.has_value(); }

std::expected<std::string, log::Error> OAuthClient::get_token(std::stop_token stop) {
  auto token = access_token(std::move(stop));
  if (!token) return std::unexpected(std::move(token.error()));
  return std::move(token->value);
}

std::expected<AccessToken, log::Error> OAuthClient::access_token(std::stop_token stop) {
  std::string refresh;
  std::uint64_t generation = 0;
  {
    auto slot = token_.lock();
    if (!slot->token) return std::unexpected(not_signed_in(*slot));
    const auto& token = *slot->token;
    const auto now = clock_();
    if (token.expires_at > now && token.expires_at - now > kRefreshMargin) return AccessToken{token.access_token};
    refresh = token.refresh_token;
    generation = slot->generation;
  }
  return refresh_from(std::move(refresh), generation, std::move(stop));
}

std::expected<AccessToken, log::Error> OAuthClient::renew_refused(const std::string& refused, std::stop_token stop) {
  std::string refresh;
  std::uint64_t generation = 0;
  bool replaced = false;
  {
    auto slot = token_.lock();
    if (!slot->token) return std::unexpected(not_signed_in(*slot));
    refresh = slot->token->refresh_token;
    generation = slot->generation;
    replaced = slot->token->access_token != refused;
  }
  // Another caller has replaced the refused token already: use the new one as any other.
  if (replaced) return access_token(std::move(stop));
  return refresh_from(std::move(refresh), generation, std::move(stop));
}

std::expected<std::string, log::Error> OAuthClient::refresh_token(std::string refresh) {
  std::uint64_t generation = token_.lock()->generation;
  auto token = refresh_from(std::move(refresh), generation, {});
  if (!token) return std::unexpected(std::move(token.error()));
  return std::move(token->value);
}

std::expected<AccessToken, log::Error> OAuthClient::refresh_from(std::string refresh, std::uint64_t generation,
                                                                 std::stop_token stop) {
  EndpointRefreshRequest request;
  request.client_id = config_.client_id;
  request.refresh_token = std::move(refresh);
  auto reply = send(request, std::move(stop));
  if (!reply) return std::unexpected(std::move(reply.error()));

  if (reply->status != 200 && grant_refused(reply->status, reply->body)) {
    {
      auto slot = token_.lock();
      // Another refresh has stored newer tokens since this one was sent: what was refused is
      // an old refresh token, and the session goes on.
      if (slot->generation != generation && slot->token) return AccessToken{slot->token->access_token, true};
      slot->token.reset();
      slot->ended = true;
      ++slot->generation;
    }
    return std::unexpected(log::report_error(
        config_.not_signed_in_code,
        fmt::format("HTTP status {}: the refresh was refused, the session has ended", reply->status)));
  }
  auto response = read_reply(*reply);
  if (!response) return std::unexpected(std::move(response.error()));

  auto slot = token_.lock();
  // A session ended meanwhile stays ended.
  if (slot->ended) return std::unexpected(not_signed_in(*slot));
  slot->token = OAuthToken{response->refresh_token, response->access_token, expiry_after(response->expires_in)};
  ++slot->generation;
  return AccessToken{response->access_token, true};
}

std::expected<TokenResponse, log::Error> OAuthClient::post_endpoint(const EndpointRequest& request) {
  auto reply = send(request, {});
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_reply(*reply);
}

std::expected<net::Response, log::Error> OAuthClient::send(const EndpointRequest& request, std::stop_token stop) {
  net::Request req;
  req.stop = std::move(stop);
  req.method = "POST";
  req.url = config_.token_endpoint;
  req.timeout = net::small_request_deadline();
  const auto pairs = endpoint_pairs(request);
  if (config_.body_content_type == kJson) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const auto& [k, v] : pairs) body[k] = v;
    req.body = body.dump();
    req.headers.emplace_back("Content-Type", std::string(kJson));
  } else if (config_.body_content_type == kForm) {
    req.body = net::form_encode(pairs);
    req.headers.emplace_back("Content-Type", std::string(kForm));
  } else {
    throw std::logic_error("expect application/json or application/x-www-form-urlencoded");
  }
  return log::capture(client_.send(req), config_.failure_code);
}

std::expected<TokenResponse, log::Error> OAuthClient::read_reply(const net::Response& reply) const {
  if (reply.status != 200)
    return std::unexpected(log::report_error(config_.failure_code, fmt::format("HTTP status {}", reply.status)));
  return log::capture(read_token_response(reply.body), config_.failure_code);
}

std::string OAuthClient::apply_response(const TokenResponse& response) {
  OAuthToken token{response.refresh_token, response.access_token, expiry_after(response.expires_in)};
  auto slot = token_.lock();
  slot->token = std::move(token);
  slot->ended = false;
  ++slot->generation;
  return slot->token->access_token;
}

}  // namespace quillbox::oauth
