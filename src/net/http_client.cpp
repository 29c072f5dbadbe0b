/*
 * Runs each request as one blocking libcurl transfer on the calling thread. Client forwards to
 * Shared::perform, which refuses bad requests before touching the network, borrows a handle from
 * the pool, sets its options from the ClientOptions and the Request, and lets a Transfer on the
 * stack receive the callbacks. Afterwards the flags left in the Transfer, not the curl code alone,
 * decide between a Response and an HttpError, and the handle goes back to the pool. Copies of a
 * Client share pool, cookies and options; the pool mutex guards the idle list alone.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "net/body_length.hpp"
#include "net/cookie_share.hpp"
#include "net/curl_handles.hpp"
#include "net/header_text.hpp"
#include "net/redirect_policy.hpp"
#include "net/transfer.hpp"

namespace quillbox::net {
namespace {

// Bounds the handles kept, not the requests running: 20 at once use 20 handles, of which 16 stay
// afterwards.
constexpr std::size_t kMaxIdleHandles = 16;
// TCP keepalive probes find a peer that vanished without closing, long before the low-speed
// window ends.
constexpr long kKeepaliveIdleSeconds = 30;
constexpr long kKeepaliveIntervalSeconds = 15;

// Whole seconds read as such, anything else stays exact: 60000 gives "60 s", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Control characters (NUL above all) would be cut or read differently by libcurl than they
// were checked by us.
bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative and count as control
    // characters.
    auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7f;
  });
}

// If the lambda throws, the once_flag stays unset and the next Client tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

// The address goes into the url field only; callers must keep it out of message, which
// HttpError::text() prints.
HttpError make_error(ErrorKind kind, std::string message, const std::string& url, Cause cause = Cause::Other) {
  HttpError e;
  e.kind = kind;
  e.cause = cause;
  e.message = std::move(message);
  e.url = url;
  return e;
}

// Reached from error_of only after the flags set by our own callbacks have been ruled out.
ErrorKind kind_of(CURLcode code, const Transfer& t) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_OUT_OF_MEMORY:
      return ErrorKind::Builder;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Once a response block has arrived, the refused scheme came from its Location; before that
      // it was the request's own.
      return t.have_final ? ErrorKind::Redirect : ErrorKind::Builder;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::Redirect;
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::Decode;
    case CURLE_WRITE_ERROR:
    case CURLE_PARTIAL_FILE:
      return ErrorKind::Body;
    default:
      // Connect, resolve, TLS, send, reset, nothing answered, time-out: a request error as long
      // as nothing of the answered response has arrived; afterwards the body broke.
      return t.received_in_hop ? ErrorKind::Body : ErrorKind::Request;
  }
}

// libcurl's generic text for the code; the detailed error buffer can name the host.
std::string curl_text(CURLcode code) {
  return std::string(curl_easy_strerror(code)) + " (curl " + std::to_string(static_cast<int>(code)) + ")";
}

// Request headers override default headers of the same name; an empty value is sent as such.
Slist header_list(const Headers& defaults, const Headers& own) {
  // A default "Accept" gives way to an own "accept". Own headers are all kept, so a name given
  // twice is sent twice.
  Headers merged;
  for (const auto& d : defaults) {
    bool overridden = std::any_of(own.begin(), own.end(), [&](const auto& r) { return iequals(r.first, d.first); });
    if (!overridden) merged.push_back(d);
  }
  merged.insert(merged.end(), own.begin(), own.end());
  Slist headers;
  auto append = [&](const std::string& line) {
    // The append answers the head of the same list, so ownership is released before reset; reset
    // alone would free nodes still in use.
    curl_slist* n = curl_slist_append(headers.get(), line.c_str());
    if (n != nullptr) {
      (void)headers.release();
      headers.reset(n);
    }
  };
  // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove the
  // header.
  for (const auto& [name, value] : merged) append(value.empty() ? name + ";" : name + ": " + value);
  // Stops libcurl from adding "Expect: 100-continue", which would hold a larger body back while it
  // waits for an interim answer.
  append("Expect:");
  return headers;
}

void set_method_and_body(CURL* c, const Request& req, Transfer& t) {
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    t.head_request = true;
    return;
  }
  // Replaces only the method word; the options below still decide whether a body is sent.
  if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  // PATCH and PUT always say how long their body is, even when it is empty: without a
  // length a server waits for a body that never comes.
  if (req.body_source) {
    // Transfer keeps a pointer to the source, so the Request must outlive the transfer.
    t.source = &req.body_source;
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_length));
  } else if (req.method == "POST" || req.method == "PATCH" || req.method == "PUT" || !req.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // libcurl does not copy these bytes: req.body must stay unchanged until curl_easy_perform
    // returns. Setting the field also selects a POST-style request, even for an empty body.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
}

}  // namespace

struct Client::Shared {
  ClientOptions options;
  Share share;

  std::mutex pool_m;
  std::vector<EasyHandle> idle;

  // options is declared before share and so is built first; share reads the moved-in options, not
  // o.
  explicit Shared(ClientOptions o) : options(std::move(o)), share(options.cookie_store) {}
  ~Shared() { idle.clear(); }  // easy handles go before the share handle

  EasyHandle borrow() {
    {
      std::lock_guard l(pool_m);
      if (!idle.empty()) {
        EasyHandle h = std::move(idle.back());
        idle.pop_back();
        // Drops every option of the last request, including pointers to its dead Transfer, but
        // keeps the open connections, which are the reason for pooling.
        curl_easy_reset(h.get());
        return h;
      }
    }
    // Made outside the lock, so other threads can use the pool meanwhile.
    return new_easy_handle();
  }

  void give_back(EasyHandle h) {
    std::lock_guard l(pool_m);
    // With a full pool the handle is destroyed with the parameter, and its connections close.
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }

  LowSpeed low_speed_limit() const { return options.low_speed ? *options.low_speed : low_speed(); }

  // Failures of the request come back as values; only making a new handle or running out of memory
  // throws. A null sink means the body is buffered.
  std::expected<Response, HttpError> perform(const Request& req, BodySink* sink, std::stop_token stop) {
    if (has_control_char(req.url))
      return std::unexpected(make_error(ErrorKind::Builder, "the address holds a control character", req.url));
    if (!allowed_scheme(req.url))
      return std::unexpected(make_error(ErrorKind::Builder, "only http and https addresses are allowed", req.url));
    // An https address sets this by itself, so the check below can fail only for https_only with
    // an http address.
    const bool stay_on_https = req.https_only || is_https(req.url);
    if (stay_on_https && !is_https(req.url))
      return std::unexpected(make_error(ErrorKind::Builder, std::string(kDowngradeRefused), req.url, Cause::Downgrade));
    if (stop.stop_requested())
      return std::unexpected(make_error(ErrorKind::Request, "the transfer was cancelled", req.url, Cause::Cancelled));
    // Lines are sent as given: a CR or LF would start another header, and a colon in the name
    // would move the split between name and value.
    for (const auto& [name, value] : req.headers) {
      if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(make_error(ErrorKind::Builder, "invalid header", req.url));
    }

    EasyHandle h = borrow();
    CURL* c = h.get();
    Transfer t;
    t.sink = sink;
    t.follow = options.follow_redirects;
    t.stop = std::move(stop);
    // Read once, so a later set_low_speed leaves this transfer alone.
    t.low_speed = low_speed_limit();
    t.share = &share;
    // Only a stream with compressed off and no max_body runs without a cap. Otherwise the
    // request's max_body wins over the client's, be it smaller or larger.
    if (sink == nullptr || req.compressed || req.max_body) t.cap = req.max_body.value_or(options.max_body);

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first address and the redirects have separate lists: a plain http request may move to
    // https, but one held to https cannot leave it.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(stay_on_https));
    // Keeps libcurl from using signals for its time-outs, which does not work in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_SHARE, share.get());
    if (share.cookies()) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // engine on, nothing read from disk
    if (!options.ca_pem.empty()) {
      // NOCOPY makes libcurl read the PEM text in place; options lives in Shared and outlasts the
      // transfer.
      curl_blob ca{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca);
    }
    if (req.compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, kKeepaliveIdleSeconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
    // The connect phase gets one low-speed window. At least 1 ms, because libcurl takes 0 as its
    // own default.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(t.low_speed.window.count(), 1)));
    // Must agree with t.follow, by which end_block tells a redirect hop from the final answer.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    auto deadline = req.timeout ? req.timeout : options.timeout;
    // At least 1 ms here too: 0 would mean no deadline at all.
    if (deadline)
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(deadline->count(), 1)));
    set_method_and_body(c, req, t);
    Slist headers = header_list(options.default_headers, req.headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Comes after set_method_and_body, since attach installs the read callbacks only when t.source
    // is set.
    t.attach(c);

    CURLcode code = curl_easy_perform(c);
    // The list is freed when this function ends, while the handle lives on in the pool.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);

    // A reply without a body never reaches on_write, so the sink gets its headers here; a refusal
    // is then treated like one during the body.
    if (code == CURLE_OK && sink != nullptr && !t.signal_headers()) code = CURLE_WRITE_ERROR;
    std::expected<Response, HttpError> result;
    if (code != CURLE_OK) {
      result = std::unexpected(error_of(code, t, req, deadline));
    } else if (auto short_or_long = length_error(c, t)) {
      result = std::unexpected(make_error(ErrorKind::Body, std::move(*short_or_long), req.url, Cause::Length));
    } else {
      Response r = t.head();
      // libcurl's own status replaces the one parsed from the status line, unless it has none.
      long status = 0;
      if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        r.status = static_cast<int>(status);
      r.body = std::move(t.body);
      result = std::move(r);
    }
    // Last, because head() and length_error still read from the handle, and another thread may
    // borrow and reset it at once.
    give_back(std::move(h));
    return result;
  }

  // A body that differs from the length its response announced.
  static std::optional<std::string> length_error(CURL* c, const Transfer& t) {
    // Nothing to compare when the response announced no length.
    if (!t.announced) return std::nullopt;
    curl_off_t got = 0;  // bytes as sent, before any decoding
    if (curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &got) != CURLE_OK) return std::nullopt;
    return length_mismatch(*t.announced, static_cast<std::uint64_t>(got));
  }

  HttpError error_of(CURLcode code, const Transfer& t, const Request& req,
                     std::optional<std::chrono::milliseconds> deadline) const {
    // received_in_hop is cleared after each followed redirect, so silence from the redirect's
    // target counts as Request, not Body.
    ErrorKind after_request = t.received_in_hop ? ErrorKind::Body : ErrorKind::Request;
    // Our callbacks can only tell libcurl to abort, and its code then says no more than that. The
    // flags hold the real reason and are therefore looked at before the code.
    if (t.cancelled) return make_error(after_request, "the transfer was cancelled", req.url, Cause::Cancelled);
    if (t.stalled)
      return make_error(ErrorKind::Body,
                        "fewer than " + std::to_string(t.low_speed.min_bytes) + " bytes in " +
                            duration_text(t.low_speed.window) + ": the transfer stalled",
                        req.url, Cause::Stalled);
    if (t.too_large)
      return make_error(ErrorKind::Body, "the reply is too large: more than " + std::to_string(*t.cap) + " bytes",
                        req.url, Cause::TooLarge);
    if (t.unreadable_length) return make_error(ErrorKind::Body, *t.unreadable_length, req.url, Cause::Length);
    if (t.source_failed) return make_error(ErrorKind::Builder, "the request body could not be read", req.url);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && t.have_final && (is_https(req.url) || req.https_only) &&
        is_downgrade(t.followed_location))
      return make_error(ErrorKind::Redirect, std::string(kDowngradeRefused), req.url, Cause::Downgrade);
    // Without a deadline a time-out, such as that of the connect phase, keeps libcurl's text and
    // Cause::Other.
    if (code == CURLE_OPERATION_TIMEDOUT && deadline)
      return make_error(after_request, "no complete answer within " + duration_text(*deadline), req.url,
                        Cause::Deadline);
    std::string msg = t.aborted_by_sink ? std::string("the receiver stopped the transfer") : curl_text(code);
    return make_error(kind_of(code, t), std::move(msg), req.url);
  }
};

Client::Client(ClientOptions options) {
  // Before Shared is built, as its Share already needs libcurl.
  global_init();
  shared_ = std::make_shared<Shared>(std::move(options));
}

Client::~Client() = default;

std::expected<Response, HttpError> Client::send(const Request& request) const {
  // A default token can never be stopped, so it falls back to the client's; a request's own token
  // replaces the client's rather than adding to it.
  return shared_->perform(request, nullptr, request.stop.stop_possible() ? request.stop : stop_);
}

std::expected<Response, HttpError> Client::get(std::string url, Headers headers) const {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(r);
}

std::expected<Response, HttpError> Client::post(std::string url, std::string body, Headers headers) const {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return send(r);
}

std::expected<Response, HttpError> Client::stream(const Request& request, BodySink& sink) const {
  return shared_->perform(request, &sink, request.stop.stop_possible() ? request.stop : stop_);
}

Client Client::with_stop(std::stop_token stop) const {
  Client c = *this;
  c.stop_ = std::move(stop);
  return c;
}

std::vector<std::string> Client::cookie_lines() const { return shared_->share.cookie_lines(); }

// Errors and 2xx responses pass through unchanged. A 404 becomes kind Status with message "404";
// its headers and body are dropped.
std::expected<Response, HttpError> error_for_status(std::expected<Response, HttpError> r) {
  if (!r || r->success()) return r;
  HttpError e;
  e.kind = ErrorKind::Status;
  e.status = r->status;
  e.message = std::to_string(r->status);
  e.url = r->url;
  return std::unexpected(std::move(e));
}

}  // namespace quillbox::net
