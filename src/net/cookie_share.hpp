#pragma once
// What the easy handles of one client share: DNS and TLS sessions always, cookies when the
// client keeps them. Cookies live in libcurl's share, not replayed into each handle: a
// handle reused after a reply that set 50 cookies takes no replayed cookie at all.
#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/curl_handles.hpp"

namespace quillbox::net {

// libcurl takes this many Set-Cookie lines of one reply and drops the rest without a word.
inline constexpr std::size_t kLibcurlCookiesPerReply = 50;

class Share {
 public:
  explicit Share(bool cookies);
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share();

  CURLSH* get() const { return sh_; }
  bool cookies() const { return cookies_; }

  // Stores the Set-Cookie values of one reply that libcurl left out (those after the first
  // kLibcurlCookiesPerReply), as set by the hop at `url`.
  void add_left_out(const std::vector<std::string>& set_cookie_values, const std::string& url);

  // Netscape lines of the stored cookies.
  std::vector<std::string> cookie_lines();

 private:
  static std::recursive_mutex& slot(void* self, curl_lock_data data);
  static void lock_cb(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock_cb(CURL*, curl_lock_data data, void* self);

  CURLSH* sh_;
  bool cookies_;
  // Recursive: a header callback of one transfer may add cookies through the jar handle on
  // the same thread.
  std::array<std::recursive_mutex, CURL_LOCK_DATA_LAST> locks_;
  // A handle that never transfers: it reads and writes the shared cookies.
  std::mutex jar_m_;
  EasyHandle jar_;
};

// One Set-Cookie value as a Netscape cookie line for a reply from `url`, or none when a
// browser would refuse it (no name, a Domain the host is not in, Secure over plain http).
std::optional<std::string> netscape_line(std::string_view set_cookie, std::string_view url, long long now);

}  // namespace quillbox::net
