/*
 * Tests how the path plugin resolves numbered base directories, joins path parts and takes paths
 * apart. The first test points HOME and the XDG variables into a temporary folder and runs the
 * real directory lookup there, while the other two are plain input and output checks. The
 * environment is process-wide, so a guard object restores it when the first test ends.
 */
#include <gtest/gtest.h>

#include "plugin_call.hpp"
#include "shell/core/dirs.hpp"
#include "shell/plugins/plugins.hpp"

using namespace quillbox::testing;
using nlohmann::json;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Copies the old value before overwriting it, since the pointer from getenv may not survive
  // setenv. An empty optional marks a variable that was unset, which differs from one set to an
  // empty string.
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    // Goes backwards so that a name set twice ends at its first value: changing A to B and then C
    // saves A and B, and the restore writes B, then A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST(Path, ResolvesTheFoldersOfTheDefaultTargetAndTheLogMenu) {
  TempDir root;
  EnvGuard env;
  // All variables must be set before `app` is created below, because its member `d` reads them
  // through resolve_dirs() during construction.
  env.set("HOME", (root.path() / "home").string());
  env.set("XDG_CONFIG_HOME", (root.path() / "config").string());
  env.set("XDG_DATA_HOME", (root.path() / "data").string());
  env.set("XDG_CACHE_HOME", (root.path() / "cache").string());
  std::filesystem::create_directories(root.path() / "config");
  write_file(root.path() / "config/user-dirs.dirs",
             "# written by "
             "xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");

  // Replaces the folders TestApp would report with those found from the environment set above.
  struct RealDirsApp : TestApp {
    using TestApp::TestApp;
    const quillbox::shell::Dirs& dirs() const override { return d; }
    quillbox::shell::Dirs d = quillbox::shell::resolve_dirs();
  } app(root.path());
  auto plugin = quillbox::shell::make_path_plugin();
  const std::string home = (root.path() / "home").string();

  struct Case {
    int directory;
    std::string expected;
  };
  // The documents case shows that the name comes from user-dirs.dirs with $HOME expanded, giving
  // home/Dokumente. Case 17 puts the last part of the app's config folder under the data folder
  // and adds "logs".
  for (const auto& c : std::vector<Case>{{6, home + "/Dokumente"},
                                         {17, (root.path() / "data" / app.d.config.filename() / "logs").string()},
                                         {7, home + "/Downloads"},
                                         {3, (root.path() / "config").string()},
                                         {13, app.d.config.string()},
                                         {21, home}}) {
    auto r = call(*plugin, app, "resolve_directory", {{"directory", c.directory}});
    ASSERT_TRUE(r) << c.directory << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.directory;
  }
  // An unknown number is refused, and so is a known one sent as a string.
  EXPECT_FALSE(call(*plugin, app, "resolve_directory", {{"directory", 99}}));
  EXPECT_FALSE(call(*plugin, app, "resolve_directory", {{"directory", "6"}}));
}

TEST(Path, JoinsTheDefaultTargetFolder) {
  TempDir root;
  TestApp app(root.path());
  auto plugin = quillbox::shell::make_path_plugin();
  struct Case {
    json paths;
    std::string expected;
  };
  // Slashes at the seams are merged, empty parts are skipped and dot steps are resolved: "/a",
  // "b/../c" and "./d" give "/a/c/d". A later absolute part discards what came before it, so "/a"
  // and "/b" give "/b".
  for (const auto& c : std::vector<Case>{{{"/home/u/Documents", "QuillBox"}, "/home/u/Documents/QuillBox"},
                                         {{"/home/u/Documents/", "QuillBox/"}, "/home/u/Documents/QuillBox"},
                                         {{"/a", "b/../c", "./d"}, "/a/c/d"},
                                         {{"/a", "/b"}, "/b"},
                                         {{"a", "", "b"}, "a/b"}}) {
    auto r = call(*plugin, app, "join", {{"paths", c.paths}});
    ASSERT_TRUE(r) << c.paths.dump() << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.paths.dump();
  }
  EXPECT_FALSE(call(*plugin, app, "join", {{"paths", "not a list"}}));
  EXPECT_FALSE(call(*plugin, app, "join", {{"paths", {"/a", 3}}}));
}

TEST(Path, TakesPathsApart) {
  TempDir root;
  TestApp app(root.path());
  auto plugin = quillbox::shell::make_path_plugin();
  EXPECT_EQ(call(*plugin, app, "basename", {{"path", "/x/report.pdf"}}).value_or(json()), "report.pdf");
  EXPECT_EQ(call(*plugin, app, "basename", {{"path", "/x/report.pdf"}, {"ext", ".pdf"}}).value_or(json()), "report");
  EXPECT_EQ(call(*plugin, app, "dirname", {{"path", "/x/y/report.pdf"}}).value_or(json()), "/x/y");
  EXPECT_EQ(call(*plugin, app, "extname", {{"path", "/x/report.pdf"}}).value_or(json()), "pdf");
  // A name without an extension yields an error, not an empty string.
  EXPECT_FALSE(call(*plugin, app, "extname", {{"path", "/x/README"}}));
  EXPECT_EQ(call(*plugin, app, "is_absolute", {{"path", "x/y"}}).value_or(json()), false);
  // "y/.." cancels out, and "." and the trailing slash are dropped.
  EXPECT_EQ(call(*plugin, app, "normalize", {{"path", "/x/./y/../z/"}}).value_or(json()), "/x/z");
}
