#pragma once
// RAII owners of libcurl's handles, for the files of this module only.
#include <curl/curl.h>

#include <memory>

namespace quillbox::net {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Throws when libcurl cannot make one (out of memory).
EasyHandle new_easy_handle();

}  // namespace quillbox::net
