#pragma once
// Shared by the harnesses. Each harness is one libFuzzer target; a broken property aborts,
// so libFuzzer keeps the input as a crash.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillbox::fuzz {

// The readers log every refused input to standard output; libFuzzer reports on standard
// error, which stays readable this way.
inline void quiet_logs() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Service addresses the harnesses rely on; set before anything reads the settings.
inline constexpr const char* kIdpUrl = "https://idp.example";
inline void fixed_settings() { setenv("QUILLBOX_IDP_URL", kIdpUrl, 1); }

// detail: what shows the case (printed as is, so keep it short).
// A fresh folder below $TMPDIR (the runner gives each harness its own), removed at exit.
inline std::filesystem::path temp_folder(std::string_view name) {
  static std::filesystem::path folder;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qb-fuzz-";
  pattern.append(name).append("-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  folder = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  return folder;
}

[[noreturn]] inline void property_broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "\nPROPERTY BROKEN: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillbox::fuzz
