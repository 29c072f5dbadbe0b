#pragma once
// The engine suites' fixture: a download against the stand-ins, with its helpers.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_fixture.hpp"

namespace quillbox::download::testing {

inline PdfAnswer answer(int status, std::size_t size, std::optional<std::string> body = std::nullopt,
                        std::optional<std::size_t> drop_after = std::nullopt) {
  PdfAnswer a;
  a.status = status;
  a.size = size;
  a.body = std::move(body);
  a.drop_after = drop_after;
  return a;
}

struct Download : EngineFixture {
  // Starts a download of n receipts whose PDF requests are held, once its workers wait on them.
  std::uint32_t start_held(const domain::DownloadConfig& c, int n) {
    sign_in();
    seed_receipts(n);
    pdf.hold();
    auto id = start(c);
    EXPECT_TRUE(pdf.wait_for_requests(3));
    return id;
  }
  // Every file below a folder, by its path relative to it.
  static std::vector<std::string> files_below(const std::filesystem::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) out.push_back(std::filesystem::relative(it->path(), root).string());
    return out;
  }
};

}  // namespace quillbox::download::testing
