/*
 * Checks libcurl's null result in one place, so callers need no test of their own.
 */
#include "net/curl_handles.hpp"

#include <stdexcept>

namespace quillbox::net {

EasyHandle new_easy_handle() {
  EasyHandle h(curl_easy_init());
  if (!h) throw std::runtime_error("curl_easy_init failed");
  return h;
}

}  // namespace quillbox::net
