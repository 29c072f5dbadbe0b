#include "download/process/temp_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace quillbox::download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".quillbox-";
constexpr std::string_view kTempSuffix = ".part";
// A folder holding this many of our names is not a collision to step over but a fault to report.
constexpr int kTempNameAttempts = 1000;

}  // namespace

std::expected<TempFile, std::error_code> create_temp_beside(const fs::path& target) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    // A short name, so that a target name near the file-system limit still gets its temporary.
    fs::path path =
        target.parent_path() / fmt::format("{}{}-{}{}", kTempPrefix, ::getpid(), counter.fetch_add(1), kTempSuffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(path), fd};
    if (errno == EINTR) continue;
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

bool is_temp_name(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  std::string_view middle = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  // "<pid>-<n>": digits, one hyphen, digits.
  auto dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return false;
  for (std::size_t i = 0; i < middle.size(); ++i)
    if (i != dash && (middle[i] < '0' || middle[i] > '9')) return false;
  return true;
}

void remove_stale_temps(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) && !it->is_symlink(kind_ec)) continue;
    if (!is_temp_name(it->path().filename().string())) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

}  // namespace quillbox::download
