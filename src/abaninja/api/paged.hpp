#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "abaninja/api/handler.hpp"
#include "log/error.hpp"

namespace quillbox::abaninja::api {

// Pages one list may take: 10 million entries at kPageSize, far beyond any tenant's list.
// A reply that needs more is not believed, since each page read costs a request and memory.
inline constexpr std::uint32_t kMaxPages = 10'000;

// The paged read: pages 1 to max_page, where each reply's meta may move max_page (total_entries
// is not used: a count that disagrees with the paging must not drop pages); at least one page,
// none after a page without data, and a list that claims more than kMaxPages fails with the
// list's code. `address(page)` builds a page's address, `take(item)` converts and keeps one
// entry and may fail. The first failure ends the read.
template <class Item, class Address, class Take>
std::expected<void, log::Error> paged_read(const ApiHandler& api, std::string_view code, Address&& address,
                                           Take&& take) {
  std::uint32_t page = 1;
  std::uint64_t last_page = 1;
  while (true) {
    auto reply = api.get<std::vector<Item>>(address(page), code);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->data.empty()) return {};
    for (auto& item : reply->data) {
      auto kept = take(std::move(item));
      if (!kept) return std::unexpected(std::move(kept.error()));
    }
    if (reply->meta) last_page = reply->meta->max_page;
    if (last_page > kMaxPages)
      return std::unexpected(log::report_error(
          code, fmt::format("the list claims {} pages, more than the {} a list may have", last_page, kMaxPages)));
    if (page >= last_page) return {};
    ++page;
  }
}

}  // namespace quillbox::abaninja::api
