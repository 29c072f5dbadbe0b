/*
 * Receives libcurl's callbacks for one request and records what error_of and perform later read.
 * Header lines gather in an open block; the empty line closes it in end_block, which sorts interim
 * answers and followed redirects from the final response. Body bytes then go to the string or the
 * sink, with on_headers before the first chunk. Callbacks stop a transfer by their return value
 * and first set a flag that says why. attach must run before the transfer, and the object must not
 * move until it ends.
 */
#include "net/transfer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "net/body_length.hpp"
#include "net/cookie_share.hpp"
#include "net/header_text.hpp"

namespace quillbox::net {

Response Transfer::head() const {
  Response r;
  r.status = final_status;
  r.headers = final_headers;
  char* u = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u != nullptr) r.url = u;
  return r;
}

// Called for each chunk and once more after the transfer; the flag makes sure the sink hears of
// the headers once.
bool Transfer::signal_headers() {
  if (headers_signalled || sink == nullptr) return true;
  headers_signalled = true;
  if (!sink->on_headers(head())) {
    aborted_by_sink = true;
    return false;
  }
  return true;
}

void Transfer::end_block() {
  block_open = false;
  // Set for interim and redirect blocks as well: it means some block is complete, and a later
  // block overwrites these fields.
  have_final = true;
  final_status = block_status;
  final_headers = std::move(block_headers);
  block_headers.clear();

  // libcurl keeps only the first cookies of a reply; the rest are stored by us.
  if (share != nullptr && share->cookies()) {
    std::vector<std::string> set_cookies;
    for (const auto& [name, value] : final_headers)
      if (iequals(name, "set-cookie")) set_cookies.push_back(value);
    if (set_cookies.size() > kLibcurlCookiesPerReply) {
      // Of 53 cookies the first 50 are libcurl's and the last 3 go to the share, under the address
      // of this hop.
      set_cookies.erase(set_cookies.begin(), set_cookies.begin() + kLibcurlCookiesPerReply);
      char* u = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u != nullptr)
        share->add_left_out(set_cookies, u);
    }
  }

  const auto location = std::find_if(final_headers.begin(), final_headers.end(),
                                     [](const auto& h) { return iequals(h.first, "location"); });
  bool interim = final_status >= 100 && final_status < 200;
  // A 3xx without a Location, or with following turned off, is itself the final answer.
  bool followed = follow && final_status >= 300 && final_status < 400 && location != final_headers.end();
  if (followed) followed_location = location->second;
  if (interim || followed) {
    // The next hop has answered nothing yet, so a failure from here on counts as Request again.
    received_in_hop = false;
    return;
  }
  auto length = announced_length(final_headers, final_status, head_request);
  if (length) {
    announced = *length;
  } else {
    unreadable_length = length.error();
  }
}

// Answering false makes on_header return 0, which aborts the transfer.
bool Transfer::header_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    block_open = true;
    block_headers.clear();
    block_status = 0;
    received_in_hop = true;
    auto sp = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
    // Without a space the status stays 0.
    if (sp != std::string_view::npos) block_status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return true;
  }
  if (!block_open) return true;  // trailers after the body
  std::string_view t = trim(line);
  if (t.empty()) {
    end_block();
    // An unreadable length ends the transfer before any of the body is taken.
    return !unreadable_length;
  }
  auto colon = t.find(':');
  // A line without a colon is skipped, not treated as an error.
  if (colon == std::string_view::npos) return true;
  block_headers.emplace_back(std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1))));
  return true;
}

size_t Transfer::on_header(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->moved += size * n;
  return t->header_line(std::string_view(data, size * n)) ? size * n : 0;
}

size_t Transfer::on_write(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t len = size * n;
  t->received_in_hop = true;
  t->moved += len;
  // received never exceeds the cap, so the subtraction cannot wrap, as adding len to received
  // might. A reply of exactly the cap passes.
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

size_t Transfer::on_read(char* buf, size_t size, size_t n, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::optional<std::size_t> got = (*t->source)(t->source_offset, buf, size * n);
  // A source claiming more than the buffer holds is treated as failed, so that libcurl never sends
  // bytes beyond it.
  if (!got || *got > size * n) {
    t->source_failed = true;
    return CURL_READFUNC_ABORT;
  }
  t->source_offset += *got;
  t->moved += *got;
  return *got;
}

// libcurl rewinds through this to send the body again; only the offset changes, as the source is
// asked by offset.
int Transfer::on_seek(void* self, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(self);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  t->source_offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Called about once a second also while nothing moves, so it sees a stop and a drip.
int Transfer::on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(self);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  auto now = Clock::now();
  // Windows follow one another rather than slide: a burst just after one opens, then silence, ends
  // the transfer about two windows later.
  if (now - t->window_start >= t->low_speed.window) {
    if (t->moved - t->moved_at_window_start < t->low_speed.min_bytes) {
      t->stalled = true;
      return 1;
    }
    t->window_start = now;
    t->moved_at_window_start = t->moved;
  }
  return 0;
}

void Transfer::attach(CURL* c) {
  handle = c;
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  // Without a source the body, if any, comes from POSTFIELDS and no read callback is needed.
  if (source != nullptr) {
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &Transfer::on_seek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, this);
  }
}

}  // namespace quillbox::net
