/*
 * Checks the naming of temporary files placed beside a download's target. One test creates real
 * files and blocks the names that follow, the other feeds is_temp_name good and bad names.
 */
#include "download/process/temp_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.hpp"

namespace quillbox::download {
namespace {

namespace fs = std::filesystem;

// Answers an empty string when the file cannot be opened, so a deleted file also fails the content
// check.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A file left by an earlier process with our pid holds the names this one picks next: they are
// stepped over, never opened or truncated.
TEST(TempFile, ANameLeftByAnEarlierProcessIsSkippedAndKept) {
  testing::TempDir dir;
  fs::path target = dir.path() / "2024-03-05_R-1.pdf";
  auto first = create_temp_beside(target);
  ASSERT_TRUE(first.has_value());
  ::close(first->fd);
  const std::string name = first->path.filename().string();
  const std::string prefix = fmt::format(".quillbox-{}-", ::getpid());
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  // stoull stops at the first character that is no digit: with the prefix cut off, "8.part" gives
  // 8, and the loop below then occupies 9 to 13.
  std::uint64_t n = std::stoull(name.substr(prefix.size()));
  std::vector<fs::path> taken;
  for (std::uint64_t k = n + 1; k <= n + 5; ++k) {
    taken.push_back(dir.path() / fmt::format("{}{}.part", prefix, k));
    std::ofstream(taken.back()) << "an earlier run's";
  }
  auto next = create_temp_beside(target);
  ASSERT_TRUE(next.has_value()) << next.error().message();
  ::close(next->fd);
  // Comparing the path shows the name was not reused, and comparing the content shows the file was
  // not truncated on the way.
  for (const auto& t : taken) {
    EXPECT_NE(next->path, t);
    EXPECT_EQ(read(t), "an earlier run's") << t;
  }
  EXPECT_TRUE(is_temp_name(next->path.filename().string()));
}

// A name needs the prefix, digits, a dash, digits and ".part", with nothing before, between or
// after. The second accepted name ends in the largest 64-bit number, so the check must not reject
// long counters.
TEST(TempFile, OnlyOurOwnNamesCountAsTemporaries) {
  for (const char* ours : {".quillbox-12-0.part", ".quillbox-4194304-18446744073709551615.part"})
    EXPECT_TRUE(is_temp_name(ours)) << ours;
  for (const char* theirs :
       {".quillbox-.part", ".quillbox-12.part", ".quillbox-12-.part", ".quillbox--3.part", ".quillbox-a-1.part",
        "quillbox-1-2.part", ".quillbox-1-2.pdf", ".quillbox-1-2-3.part", "notes.part"})
    EXPECT_FALSE(is_temp_name(theirs)) << theirs;
}

}  // namespace
}  // namespace quillbox::download
