#pragma once
// State of one transfer, filled by libcurl's header, write, read and progress callbacks.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "net/low_speed.hpp"

namespace quillbox::net {

class Share;

struct Transfer {
  using Clock = std::chrono::steady_clock;

  BodySink* sink = nullptr;
  std::string body;
  // Decoded bytes allowed; none: no cap.
  std::optional<std::size_t> cap;
  std::size_t received = 0;
  bool too_large = false;

  std::stop_token stop;
  bool cancelled = false;

  // Low-speed limit: bytes moved either way (headers included) over each window.
  LowSpeed low_speed;
  std::uint64_t moved = 0;
  Clock::time_point window_start = Clock::now();
  std::uint64_t moved_at_window_start = 0;
  bool stalled = false;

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
  bool head_request = false;
  // The Location of the last hop that was followed.
  std::string followed_location;
  // Something of the response that will be answered has arrived (a header or body byte).
  bool received_in_hop = false;
  bool headers_signalled = false;
  bool aborted_by_sink = false;
  // The final response's announced body length, and why it could not be read.
  std::optional<std::uint64_t> announced;
  std::optional<std::string> unreadable_length;
  Share* share = nullptr;
  CURL* handle = nullptr;

  Response head() const;
  bool signal_headers();
  // false: the transfer must end (the announced length cannot be read).
  bool header_line(std::string_view line);

  // Registers the callbacks on the handle.
  void attach(CURL* c);

 private:
  void end_block();
  static size_t on_header(char* data, size_t size, size_t n, void* self);
  static size_t on_write(char* data, size_t size, size_t n, void* self);
  static size_t on_read(char* buf, size_t size, size_t n, void* self);
  static int on_seek(void* self, curl_off_t offset, int origin);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

}  // namespace quillbox::net
