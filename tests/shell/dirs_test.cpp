/*
 * Checks that prepare_dirs makes the program's folders below an empty root, and that a plain file
 * in the way gives an error naming the affected folder. Each case gets its own temporary root, so
 * no case sees another's files.
 */
#include "shell/core/dirs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace quillbox::shell {
namespace {

using testing::TempDir;

// Logs and web view data lie inside the data folder, so a file at "data" blocks all three; the
// case for it expects the data folder to be named.
Dirs dirs_below(const std::filesystem::path& root) {
  Dirs d;
  d.home = root;
  d.config = root / "config/app";
  d.data = root / "data/app";
  d.logs = d.data / "logs";
  d.webview = d.data / "webview";
  d.cache = root / "cache/app";
  return d;
}

TEST(ProgramFolders, MissingFoldersAreMadeAndAFileInTheWayIsNamed) {
  struct Case {
    const char* file;      // made as a file below the root before the check
    const char* expected;  // in the error; null: the check passes
  } cases[] = {
      {nullptr, nullptr},
      {"data", "the data folder {root}/data/app cannot be made: {root}/data is not a folder"},
      {"data/app/webview", "the web view data folder {root}/data/app/webview cannot be made: "
                           "{root}/data/app/webview is not a folder"},
      {"data/app/logs", "the log folder {root}/data/app/logs cannot be made"},
      {"cache/app", "the cache folder {root}/cache/app cannot be made: {root}/cache/app is not a folder"},
      {"config", "the configuration folder {root}/config/app cannot be made: {root}/config is not a folder"},
  };
  for (const auto& c : cases) {
    TempDir root;
    const Dirs d = dirs_below(root.path());
    if (c.file != nullptr) {
      // Makes just the parents: for "data/app/logs" the data folder exists and only the log folder
      // is blocked.
      std::filesystem::create_directories((root.path() / c.file).parent_path());
      std::ofstream(root.path() / c.file) << "a file";
    }
    auto ready = prepare_dirs(d);
    if (c.expected == nullptr) {
      ASSERT_TRUE(ready.has_value()) << ready.error();
      for (const auto* p : {&d.config, &d.data, &d.logs, &d.webview, &d.cache})
        EXPECT_TRUE(std::filesystem::is_directory(*p)) << *p;
      continue;
    }
    ASSERT_FALSE(ready.has_value()) << c.file;
    std::string expected = c.expected;
    // Fills in every placeholder, as a message can hold two; 6 is the length of "{root}".
    for (auto at = expected.find("{root}"); at != std::string::npos; at = expected.find("{root}"))
      expected.replace(at, 6, root.path().string());
    EXPECT_NE(ready.error().find(expected), std::string::npos) << ready.error();
  }
}

}  // namespace
}  // namespace quillbox::shell
