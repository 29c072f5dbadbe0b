/*
 * Runs HTTP requests over libcurl, either collecting the body or streaming it to a sink. Copies of
 * a Client share one Shared object, which holds the options, the pool of idle handles and the
 * cookie jar. For each request perform checks the input, borrows a handle, sets its options, runs
 * it on the calling thread, merges the cookies back and returns the handle. While it runs, the
 * callbacks record in a Transfer what arrived and why they stopped, and perform turns that record
 * into the error kind and cause.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace quillbox::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxIdleHandles = 16;
// TCP keepalive probes find a peer that vanished without closing, long before the stall limit.
constexpr long kKeepaliveIdleSeconds = 30;
constexpr long kKeepaliveIntervalSeconds = 15;

// Held as a plain count because the atomic needs a simple type. perform reads it once at the
// start, so a new limit applies to later transfers and not to running ones.
std::atomic<std::int64_t> g_stall_limit_ms{std::chrono::milliseconds(kStallLimit).count()};

// 90000 ms gives "90 s", 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// Control characters (NUL above all) would be cut or read differently by libcurl than they
// were checked by us.
bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20
    // without this cast.
    auto u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7f;
  });
}

void global_init() {
  static std::once_flag once;
  // If the function throws, the flag stays unset and the next Client tries the initialisation
  // again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool allowed_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = url.substr(0, colon);
  return iequals(scheme, "http") || iequals(scheme, "https");
}

// DNS and TLS sessions may be shared between handles; libcurl asks us to lock them.
class Share {
 public:
  Share() : sh_(curl_share_init()) {
    if (sh_ == nullptr) throw std::runtime_error("curl_share_init failed");
    curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock_cb);
    curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock_cb);
    // The callbacks get this object back through the pointer, so it must stay at one address while
    // the share handle lives; that is why copying is deleted.
    curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share() { curl_share_cleanup(sh_); }
  CURLSH* get() const { return sh_; }

 private:
  // One mutex for each kind of shared data, so a DNS lookup does not hold up a TLS session lookup.
  // The access mode libcurl passes is ignored: a reader locks exclusively as well.
  static std::mutex& slot(void* self, curl_lock_data data) {
    auto* s = static_cast<Share*>(self);
    auto i = static_cast<std::size_t>(data);
    return s->locks_[i < s->locks_.size() ? i : 0];
  }
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self) { slot(self, data).lock(); }
  static void unlock_cb(CURL*, curl_lock_data data, void* self) { slot(self, data).unlock(); }

  CURLSH* sh_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Netscape cookie line: domain, tailmatch, path, secure, expiry, name, value.
using CookieKey = std::tuple<std::string, std::string, std::string>;

// Splits the line at its tabs and takes domain, path and name, which together identify a cookie. A
// line with the fields "#HttpOnly_host", "TRUE", "/", "FALSE", "0", "sid", "abc" gives (host, /,
// sid). The prefix is dropped so that a cookie keeps its key when only that flag changes. Fewer
// than seven fields give none.
std::optional<CookieKey> cookie_key(const std::string& line) {
  std::vector<std::string_view> f;
  std::string_view rest = line;
  while (true) {
    auto tab = rest.find('\t');
    f.push_back(rest.substr(0, tab));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (f.size() < 7) return std::nullopt;
  std::string_view domain = f[0];
  constexpr std::string_view http_only = "#HttpOnly_";
  if (domain.starts_with(http_only)) domain.remove_prefix(http_only.size());
  return CookieKey{std::string(domain), std::string(f[2]), std::string(f[5])};
}

std::map<CookieKey, std::string> cookie_map(curl_slist* list) {
  std::map<CookieKey, std::string> out;
  for (curl_slist* p = list; p != nullptr; p = p->next) {
    std::string line = p->data;
    // The key holds copies of its fields, so the line may be moved away. Of two lines with the
    // same key the later one stays.
    if (auto k = cookie_key(line)) out[*k] = std::move(line);
  }
  return out;
}

// State of one transfer, filled by the header, write, read and progress callbacks.
struct Transfer {
  // Null when the caller wants the whole body in the Response; the pieces are then gathered in
  // body.
  BodySink* sink = nullptr;
  std::string body;
  // Decoded bytes allowed; none: no cap.
  std::optional<std::size_t> cap;
  // Never exceeds cap when there is one, so the subtraction in on_write cannot wrap around.
  std::size_t received = 0;
  bool too_large = false;

  std::stop_token stop;
  bool cancelled = false;

  std::chrono::milliseconds stall{};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  bool stalled = false;

  // Points into the caller's Request, which outlives the transfer because perform blocks until it
  // is over.
  const BodySource* source = nullptr;
  std::uint64_t source_offset = 0;
  bool source_failed = false;

  // Header blocks: each hop's starts with "HTTP/" and ends with an empty line.
  bool block_open = false;
  int block_status = 0;
  Headers block_headers;
  bool have_final = false;
  int final_status = 0;
  Headers final_headers;
  bool follow = false;
  // Something of the response that will be answered has arrived (a header or body byte).
  bool received_in_hop = false;
  bool headers_signalled = false;
  bool aborted_by_sink = false;
  // Borrowed from perform, which owns it; head needs it for the address reached after redirects.
  CURL* handle = nullptr;

  Response head() const {
    Response r;
    r.status = final_status;
    r.headers = final_headers;
    char* u = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u != nullptr) r.url = u;
    return r;
  }

  // Gives the sink the head at most once, and before the first piece of data. on_write calls it
  // for a reply with a body, and perform calls it after the transfer for one without. False means
  // that the sink refused, which stops the transfer.
  bool signal_headers() {
    if (headers_signalled || sink == nullptr) return true;
    headers_signalled = true;
    if (!sink->on_headers(head())) {
      aborted_by_sink = true;
      return false;
    }
    return true;
  }

  void header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      block_open = true;
      block_headers.clear();
      block_status = 0;
      received_in_hop = true;
      auto sp = line.find(' ');
      // Takes the three characters after the first blank: "HTTP/1.1 302 Found" gives 302.
      if (sp != std::string_view::npos) block_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return;
    }
    if (!block_open) return;  // trailers after the body
    std::string_view t = trim(line);
    // The empty line ends a block. Each later block overwrites the final_ fields, so after
    // redirects or a 100 Continue they describe the last response.
    if (t.empty()) {
      block_open = false;
      have_final = true;
      final_status = block_status;
      final_headers = std::move(block_headers);
      block_headers.clear();
      bool has_location = std::any_of(final_headers.begin(), final_headers.end(),
                                      [](const auto& h) { return iequals(h.first, "location"); });
      bool interim = final_status >= 100 && final_status < 200;
      bool followed = follow && final_status >= 300 && final_status < 400 && has_location;
      // Another response is still to come, so nothing of the answer proper has arrived yet. If a
      // 302 with a Location is followed and the next host refuses the connection, kind_of then
      // says Request and not Body. A 304, or a 302 without a Location, is itself the answer and
      // leaves the flag set.
      if (interim || followed) received_in_hop = false;
      return;
    }
    // Split at the first colon only, so a value such as an address keeps its own colons.
    auto colon = t.find(':');
    if (colon == std::string_view::npos) return;
    block_headers.emplace_back(std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1))));
  }

  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->last_activity = Clock::now();
    t->header_line(std::string_view(data, size * n));
    // libcurl aborts the transfer when the returned count differs from what it passed in.
    return size * n;
  }

  static size_t on_write(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    t->received_in_hop = true;
    t->last_activity = Clock::now();
    // Tested before anything is stored, and by subtraction so that no sum can overflow. With a cap
    // of 10 and 8 received, a piece of 3 is more than the 2 left and ends the transfer; a piece of
    // 2 still fits.
    if (t->cap && len > *t->cap - t->received) {
      t->too_large = true;
      return 0;
    }
    t->received += len;
    if (t->sink == nullptr) {
      t->body.append(data, len);
      return len;
    }
    if (!t->signal_headers()) return 0;
    if (!t->sink->on_data(std::string_view(data, len))) {
      t->aborted_by_sink = true;
      return 0;
    }
    return len;
  }

  static size_t on_read(char* buf, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::optional<std::size_t> got = (*t->source)(t->source_offset, buf, size * n);
    // No value means the source failed, and a count larger than the buffer is treated the same
    // way. Zero is a valid answer and ends the body.
    if (!got || *got > size * n) {
      t->source_failed = true;
      return CURL_READFUNC_ABORT;
    }
    t->source_offset += *got;
    return *got;
  }

  // libcurl rewinds the body when it has to send it again, for instance after a redirect that
  // keeps the method. The source is asked by offset, so moving the offset is all a rewind takes.
  static int on_seek(void* self, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(self);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    t->source_offset = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // Called about once a second also while nothing moves, so it sees a stop and a stall.
  static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (t->stop.stop_requested()) {
      t->cancelled = true;
      return 1;
    }
    auto now = Clock::now();
    // Compared for difference, not growth, since the counters can start again with a new hop.
    // Headers and body pieces refresh last_activity as well. With a limit of 60 s and the last
    // movement at second 10, the first call at second 70 or later ends the transfer.
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
      t->last_dl = dlnow;
      t->last_ul = ulnow;
      t->last_activity = now;
    } else if (now - t->last_activity >= t->stall) {
      t->stalled = true;
      return 1;
    }
    return 0;
  }
};

HttpError make_error(ErrorKind kind, std::string message, const std::string& url) {
  HttpError e;
  e.kind = kind;
  e.message = std::move(message);
  e.url = url;
  return e;
}

// Chooses the kind for failures that perform has not already explained by a flag of the Transfer.
// The kind matters further up: capture_http replaces the caller's code for Request alone.
ErrorKind kind_of(CURLcode code, const Transfer& t) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_OUT_OF_MEMORY:
      return ErrorKind::Builder;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // With a complete header block behind it, the refused scheme came from a redirect; without
      // one, it was in the request's own address.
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

}  // namespace

struct Client::Shared {
  ClientOptions options;
  Share share;

  std::mutex pool_m;
  std::vector<EasyHandle> idle;

  std::mutex jar_m;
  std::map<CookieKey, std::string> jar;

  explicit Shared(ClientOptions o) : options(std::move(o)) {}
  ~Shared() { idle.clear(); }  // easy handles go before the share handle

  EasyHandle borrow() {
    {
      std::lock_guard l(pool_m);
      if (!idle.empty()) {
        EasyHandle h = std::move(idle.back());
        idle.pop_back();
        // The reset clears the options but keeps open connections, which is the gain of pooling.
        // It keeps the handle's cookies too, so load_cookies has to remove them.
        curl_easy_reset(h.get());
        return h;
      }
    }
    EasyHandle h(curl_easy_init());
    if (!h) throw std::runtime_error("curl_easy_init failed");
    return h;
  }

  void give_back(EasyHandle h) {
    std::lock_guard l(pool_m);
    // With the pool full, the handle is destroyed here and its connections close.
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }

  std::map<CookieKey, std::string> load_cookies(CURL* h) {
    std::map<CookieKey, std::string> snapshot;
    {
      std::lock_guard l(jar_m);
      // Copied so that the jar is not locked while libcurl works. The same copy goes back to the
      // caller as the base against which save_cookies finds the changes.
      snapshot = jar;
    }
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // cookie engine on, nothing read from disk
    // Drops what an earlier request left in the pooled handle; otherwise a cookie since removed
    // from the jar would be sent again.
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    for (const auto& [k, line] : snapshot) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
    return snapshot;
  }

  // Merges what this transfer changed into the jar, so concurrent requests do not undo each other.
  void save_cookies(CURL* h, const std::map<CookieKey, std::string>& loaded) {
    curl_slist* raw = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &raw) != CURLE_OK) return;
    Slist list(raw);
    auto after = cookie_map(list.get());
    std::lock_guard l(jar_m);
    for (const auto& [k, line] : after) {
      auto it = loaded.find(k);
      // Only new or changed lines are written. If this transfer loaded sid=1 and left it alone
      // while another stored sid=2, the jar keeps sid=2.
      if (it == loaded.end() || it->second != line) jar[k] = line;
    }
    for (const auto& [k, line] : loaded) {
      if (after.contains(k)) continue;
      auto it = jar.find(k);
      // A cookie that this transfer lost leaves the jar only if the jar still holds the line
      // loaded at the start; a newer value from another request stays.
      if (it != jar.end() && it->second == line) jar.erase(it);
    }
  }

  std::chrono::milliseconds stall() const { return options.stall_limit ? *options.stall_limit : stall_limit(); }

  std::expected<Response, HttpError> perform(const Request& req, BodySink* sink, std::stop_token stop) {
    // The refusals come before a handle is borrowed, so the early returns have nothing to give
    // back.
    if (has_control_char(req.url))
      return std::unexpected(make_error(ErrorKind::Builder, "the address holds a control character", req.url));
    if (!allowed_scheme(req.url))
      return std::unexpected(make_error(ErrorKind::Builder, "only http and https addresses are allowed", req.url));
    if (stop.stop_requested()) {
      HttpError e = make_error(ErrorKind::Request, "the transfer was cancelled", req.url);
      e.cause = Cause::Cancelled;
      return std::unexpected(std::move(e));
    }
    for (const auto& [name, value] : req.headers) {
      // A line break inside a name or value would begin a further header line in the request.
      if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(make_error(ErrorKind::Builder, "invalid header", req.url));
    }

    EasyHandle h = borrow();
    CURL* c = h.get();
    Transfer t;
    t.sink = sink;
    t.handle = c;
    t.follow = options.follow_redirects;
    t.stop = std::move(stop);
    t.stall = stall();
    // A collected body is always capped because it is held in memory. A streamed one is capped
    // only if the request sets max_body or allows compression, where a small reply can unpack to a
    // very large one.
    if (sink == nullptr || req.compressed || req.max_body) t.cap = req.max_body.value_or(options.max_body);

    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which would disturb the other threads of
    // the process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_SHARE, share.get());
    if (req.compressed) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, kKeepaliveIdleSeconds);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, kKeepaliveIntervalSeconds);
    // libcurl reads 0 as its own default time-out, so a limit of zero becomes 1 ms.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(t.stall.count(), 1)));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
    if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    // The request's own time-out replaces the client's. It bounds the whole transfer, unlike the
    // stall limit, which starts anew with every movement.
    auto timeout = req.timeout ? req.timeout : options.timeout;
    if (timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));

    if (req.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      // Changes only the method word. PUT and PATCH use the POST set-up below; a DELETE without a
      // body sets nothing further.
      if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // PATCH and PUT always say how long their body is, even when it is empty: without a
      // length a server waits for a body that never comes.
      if (req.body_source) {
        t.source = &req.body_source;
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_length));
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::on_read);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
        curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
      } else if (req.method == "POST" || req.method == "PATCH" || req.method == "PUT" || !req.body.empty()) {
        // With the length given, the body may contain NUL bytes. libcurl does not copy the data,
        // so req.body must stay unchanged until the transfer is over.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
      }
    }

    // Request headers override default headers of the same name.
    Headers merged;
    for (const auto& d : options.default_headers) {
      bool overridden =
          std::any_of(req.headers.begin(), req.headers.end(), [&](const auto& r) { return iequals(r.first, d.first); });
      if (!overridden) merged.push_back(d);
    }
    merged.insert(merged.end(), req.headers.begin(), req.headers.end());
    Slist headers;
    auto append = [&](const std::string& line) {
      // Returns the head of the list, or null on failure with the old list intact. The old pointer
      // is released before the reset, which would otherwise free the nodes just extended.
      curl_slist* n = curl_slist_append(headers.get(), line.c_str());
      if (n != nullptr) {
        (void)headers.release();
        headers.reset(n);
      }
    };
    // In libcurl's notation "Name;" sends a header with an empty value, while "Name:" would remove
    // the header.
    for (const auto& [name, value] : merged) append(value.empty() ? name + ";" : name + ": " + value);
    // Removes the "Expect: 100-continue" that libcurl may add to larger bodies and then wait on.
    append("Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    std::map<CookieKey, std::string> loaded;
    if (options.cookie_store) loaded = load_cookies(c);

    CURLcode code = curl_easy_perform(c);

    // Done for failed transfers too, so cookies set before the failure, for instance by a
    // redirect, are kept.
    if (options.cookie_store) save_cookies(c, loaded);
    // The list is freed when perform returns, but the handle lives on in the pool and must not
    // keep a pointer to it.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);

    std::expected<Response, HttpError> result;
    // A reply without a body never reached on_write, so the sink gets its head here and can still
    // refuse it.
    if (code == CURLE_OK && sink != nullptr && !t.signal_headers()) code = CURLE_WRITE_ERROR;
    if (code != CURLE_OK) {
      HttpError e;
      // The flags are asked before the libcurl code, which says only that some callback stopped
      // the transfer. A cancel is Request or Body depending on what had arrived; a stall is Body
      // even if nothing had, so capture_http keeps the caller's code for it.
      if (t.cancelled) {
        e = make_error(t.received_in_hop ? ErrorKind::Body : ErrorKind::Request, "the transfer was cancelled", req.url);
        e.cause = Cause::Cancelled;
      } else if (t.stalled) {
        e = make_error(ErrorKind::Body, "no data for " + duration_text(t.stall) + ": the transfer stalled", req.url);
        e.cause = Cause::Stalled;
      } else if (t.too_large) {
        e = make_error(ErrorKind::Body, "the reply is too large: more than " + std::to_string(*t.cap) + " bytes",
                       req.url);
        e.cause = Cause::TooLarge;
      } else if (t.source_failed) {
        e = make_error(ErrorKind::Builder, "the request body could not be read", req.url);
      } else {
        std::string msg = t.aborted_by_sink ? std::string("the receiver stopped the transfer") : fmt_curl(code);
        e = make_error(kind_of(code, t), std::move(msg), req.url);
      }
      result = std::unexpected(std::move(e));
    } else {
      Response r = t.head();
      long status = 0;
      if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        r.status = static_cast<int>(status);
      r.body = std::move(t.body);
      result = std::move(r);
    }
    give_back(std::move(h));
    return result;
  }

  // libcurl's generic text for the code; the detailed error buffer can name the host.
  static std::string fmt_curl(CURLcode code) {
    return std::string(curl_easy_strerror(code)) + " (curl " + std::to_string(static_cast<int>(code)) + ")";
  }
};

std::chrono::milliseconds stall_limit() { return std::chrono::milliseconds(g_stall_limit_ms.load()); }

void set_stall_limit(std::chrono::milliseconds limit) { g_stall_limit_ms.store(limit.count()); }

HttpError HttpError::without_url() const {
  HttpError e = *this;
  e.url.reset();
  return e;
}

std::string HttpError::text() const {
  std::string kind_text;
  switch (kind) {
    case ErrorKind::Builder:
      kind_text = "builder error";
      break;
    case ErrorKind::Request:
      kind_text = "error sending request";
      break;
    case ErrorKind::Redirect:
      kind_text = "error following redirect";
      break;
    case ErrorKind::Status:
      kind_text = "HTTP status";
      break;
    case ErrorKind::Body:
      kind_text = "error reading response body";
      break;
    case ErrorKind::Decode:
      kind_text = "error decoding response body";
      break;
  }
  // The message of a Status error repeats the number, so it is left out: "HTTP status 404".
  if (kind == ErrorKind::Status && status) return kind_text + " " + std::to_string(*status);
  if (message.empty()) return kind_text;
  return kind_text + ": " + message;
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Names compare without regard to case, and the first of several equal headers wins.
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

Client::Client(ClientOptions options) {
  global_init();
  shared_ = std::make_shared<Shared>(std::move(options));
}

Client::~Client() = default;

std::expected<Response, HttpError> Client::send(const Request& request) const {
  // The two tokens are not combined: a request with a token of its own no longer reacts to the
  // client's.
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
  // The copy shares connections, cookies and options with this client; only the stop token is its
  // own.
  Client c = *this;
  c.stop_ = std::move(stop);
  return c;
}

std::vector<std::string> Client::cookie_lines() const {
  std::lock_guard l(shared_->jar_m);
  std::vector<std::string> out;
  for (const auto& [k, line] : shared_->jar) out.push_back(line);
  return out;
}

std::expected<Response, HttpError> error_for_status(std::expected<Response, HttpError> r) {
  // A transfer error passes through as it is. Otherwise an unsuccessful reply becomes a Status
  // error: a 404 gives status 404, message "404" and the address reached, and its body and headers
  // are dropped.
  if (!r || r->success()) return r;
  HttpError e;
  e.kind = ErrorKind::Status;
  e.status = r->status;
  e.message = std::to_string(r->status);
  e.url = r->url;
  return std::unexpected(std::move(e));
}

}  // namespace quillbox::net
