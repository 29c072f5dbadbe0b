#include "net/cookie_share.hpp"

#include <charconv>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "net/header_text.hpp"
#include "net/redirect_policy.hpp"
#include "net/url.hpp"

namespace quillbox::net {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool domain_matches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

Share::Share(bool cookies) : sh_(curl_share_init()), cookies_(cookies) {
  if (sh_ == nullptr) throw std::runtime_error("curl_share_init failed");
  curl_share_setopt(sh_, CURLSHOPT_LOCKFUNC, &Share::lock_cb);
  curl_share_setopt(sh_, CURLSHOPT_UNLOCKFUNC, &Share::unlock_cb);
  curl_share_setopt(sh_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (cookies_) {
    curl_share_setopt(sh_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    jar_ = new_easy_handle();
    curl_easy_setopt(jar_.get(), CURLOPT_SHARE, sh_);
    curl_easy_setopt(jar_.get(), CURLOPT_COOKIEFILE, "");
  }
}

Share::~Share() {
  jar_.reset();  // no handle may hold the share when it goes
  curl_share_cleanup(sh_);
}

std::recursive_mutex& Share::slot(void* self, curl_lock_data data) {
  auto* s = static_cast<Share*>(self);
  auto i = static_cast<std::size_t>(data);
  return s->locks_[i < s->locks_.size() ? i : 0];
}

void Share::lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self) { slot(self, data).lock(); }

void Share::unlock_cb(CURL*, curl_lock_data data, void* self) { slot(self, data).unlock(); }

void Share::add_left_out(const std::vector<std::string>& set_cookie_values, const std::string& url) {
  if (!cookies_) return;
  const long long now = static_cast<long long>(std::time(nullptr));
  std::lock_guard l(jar_m_);
  for (const auto& value : set_cookie_values)
    if (auto line = netscape_line(value, url, now)) curl_easy_setopt(jar_.get(), CURLOPT_COOKIELIST, line->c_str());
}

std::vector<std::string> Share::cookie_lines() {
  std::vector<std::string> out;
  if (!cookies_) return out;
  std::lock_guard l(jar_m_);
  curl_slist* raw = nullptr;
  if (curl_easy_getinfo(jar_.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK) return out;
  Slist list(raw);
  for (curl_slist* p = list.get(); p != nullptr; p = p->next) out.emplace_back(p->data);
  return out;
}

// RFC 6265 section 5.2 in the parts a login's cookies use: name and value, Domain, Path,
// Expires, Max-Age, Secure, HttpOnly.
std::optional<std::string> netscape_line(std::string_view set_cookie, std::string_view url, long long now) {
  auto parsed = Url::parse(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  const std::string& host = parsed->host;
  const bool secure_origin = is_https(url);

  auto semi = set_cookie.find(';');
  std::string_view pair = trim(set_cookie.substr(0, semi));
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = trim(pair.substr(0, eq));
  std::string_view value = trim(pair.substr(eq + 1));
  if (name.empty() || name.find_first_of("\t\r\n") != std::string_view::npos ||
      value.find_first_of("\t\r\n") != std::string_view::npos)
    return std::nullopt;

  std::string domain = host;
  bool tailmatch = false;
  // Default path: the request path up to its last "/".
  std::string path = "/";
  if (parsed->path.starts_with('/')) path = parsed->path.substr(0, parsed->path.rfind('/') + 1);
  bool secure = false;
  bool http_only = false;
  long long expires = 0;  // a session cookie
  bool max_age_seen = false;

  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : set_cookie.substr(semi + 1);
  while (!rest.empty()) {
    auto next = rest.find(';');
    std::string_view attr = trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    auto aeq = attr.find('=');
    std::string_view key = trim(attr.substr(0, aeq));
    std::string_view val = aeq == std::string_view::npos ? std::string_view{} : trim(attr.substr(aeq + 1));
    if (iequals(key, "domain") && !val.empty()) {
      if (val.front() == '.') val.remove_prefix(1);
      std::string d = lower(val);
      if (!domain_matches(host, d)) return std::nullopt;
      domain = d;
      tailmatch = true;
    } else if (iequals(key, "path") && val.starts_with('/')) {
      path = std::string(val);
    } else if (iequals(key, "secure")) {
      secure = true;
    } else if (iequals(key, "httponly")) {
      http_only = true;
    } else if (iequals(key, "max-age")) {
      long long seconds = 0;
      auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), seconds);
      if (ec != std::errc() || end != val.data() + val.size()) continue;
      max_age_seen = true;
      expires = seconds <= 0 ? 1 : now + seconds;  // 1: long past, the cookie goes
    } else if (iequals(key, "expires") && !max_age_seen) {
      time_t t = curl_getdate(std::string(val).c_str(), nullptr);
      if (t > 0) expires = static_cast<long long>(t);
    }
  }
  if (secure && !secure_origin) return std::nullopt;

  std::string line = http_only ? "#HttpOnly_" : "";
  line += domain;
  line += tailmatch ? "\tTRUE\t" : "\tFALSE\t";
  line += path;
  line += secure ? "\tTRUE\t" : "\tFALSE\t";
  line += std::to_string(expires);
  line += "\t";
  line += name;
  line += "\t";
  line += value;
  return line;
}

}  // namespace quillbox::net
