#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "abaninja/api/handler.hpp"

namespace quillbox::abaninja::api {

// The paged read: pages 1 to max_page, where each reply's meta may move max_page; at least
// one page. `address(page)` builds a page's address, `take(item)` converts and keeps one
// entry and may fail. The first failure ends the read.
template <class Item, class Address, class Take>
std::expected<void, log::Error> paged_read(const ApiHandler& api, std::string_view code, Address&& address,
                                           Take&& take) {
  std::uint32_t page = 1;
  std::uint32_t max_page = 1;
  do {
    auto reply = api.get<std::vector<Item>>(address(page), code);
    if (!reply) return std::unexpected(std::move(reply.error()));
    for (auto& item : reply->data) {
      auto kept = take(std::move(item));
      if (!kept) return std::unexpected(std::move(kept.error()));
    }
    if (reply->meta) max_page = reply->meta->max_page;
    ++page;
  } while (page != 0 && page <= max_page);
  return {};
}

}  // namespace quillbox::abaninja::api
