/*
 * Drives the opener plugin through call() and checks both its reply and what the desktop was made
 * to launch. A global environment installs a shell script as default application through the XDG
 * variables; the script appends its arguments to a record file, which opened() polls. That record
 * grows over all tests of the process, so a test looks for its own paths or compares with an
 * earlier copy. The case without any application needs other XDG variables and therefore runs in a
 * child process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>

#include "file_manager_standin.hpp"
#include "plugin_call.hpp"
#include "shell/plugins/plugins.hpp"

using namespace quillbox::testing;
using nlohmann::json;

namespace {

// The desktop of these tests: one recording application is the default for PDF files, folders
// and web and mail addresses. Set up before anything asks GIO for applications.
class RecordingDesktop : public ::testing::Environment {
 public:
  // Static so that opened() and the tests reach the record without the environment object; empty
  // until SetUp has run.
  static inline std::filesystem::path root;
  static std::filesystem::path record() { return root / "opened.txt"; }

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qb-desktop-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the template has to be a
    // mutable string.
    root = ::mkdtemp(tmpl.data());
    std::filesystem::create_directories(root / "share/applications");
    std::filesystem::create_directories(root / "config");
    // Writes one line per argument; the quoted "$@" keeps a path with spaces, such as "Receipt
    // 2026-03.pdf", on a single line.
    write_file(root / "recorder.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record().string() + "'\n");
    ::chmod((root / "recorder.sh").c_str(), 0755);
    write_file(root / "share/applications/qb-recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (root / "recorder.sh").string() +
                   " %u\nMimeType=application/pdf;inode/directory;x-scheme-handler/https;x-scheme-handler/http;"
                   "x-scheme-handler/mailto;\n");
    // Names the recorder as default explicitly, because /usr/share stays in the search path below
    // and an installed application could handle the same types.
    write_file(root / "config/mimeapps.list",
               "[Default Applications]\napplication/pdf=qb-recorder.desktop\ninode/directory=qb-recorder.desktop\n"
               "x-scheme-handler/https=qb-recorder.desktop\nx-scheme-handler/http=qb-recorder.desktop\n"
               "x-scheme-handler/mailto=qb-recorder.desktop\n");
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ((root / "share").string() + ":/usr/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing after the tests are done.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};
// Registered during static initialization, so before main starts the tests; GoogleTest takes
// ownership of the object and deletes it.
[[maybe_unused]] auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new RecordingDesktop);

// Waits until the recording application was started with `what`.
bool opened(const std::string& what) {
  // The launched script runs on its own after the plugin has answered, hence the polling: 200
  // rounds of 25 ms, about 5 seconds at most.
  for (int i = 0; i < 200; ++i) {
    // The added newline keeps a folder from matching a file inside it: ".../Suppliers" is not
    // found in ".../Suppliers/Receipt 2026-03.pdf". A record that doesn't exist yet reads as empty
    // text.
    if (read_file(RecordingDesktop::record()).find(what + "\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "Suppliers");
    write_file(pdf(), "%PDF-1.4 receipt");
    write_file(dir_.path() / "Suppliers/notes.txt", "text");
    write_file(dir_.path() / "Suppliers/run.sh", "#!/bin/sh\n");
  }
  std::filesystem::path pdf() const { return dir_.path() / "Suppliers/Receipt 2026-03.pdf"; }

  // Declared before app_, which is built from its path; members are destroyed in reverse, so the
  // folder outlives the app.
  TempDir dir_;
  TestApp app_{dir_.path()};
  std::unique_ptr<quillbox::shell::Plugin> plugin_ = quillbox::shell::make_opener_plugin();
};

}  // namespace

TEST_F(Opener, OpensADownloadedPdfWithTheDefaultApplication) {
  auto r = call(*plugin_, app_, "open_path", {{"path", pdf().string()}, {"with", nullptr}});
  ASSERT_TRUE(r) << r.error();
  // GIO hands a local file to the application as its path.
  EXPECT_TRUE(opened(pdf().string())) << read_file(RecordingDesktop::record());
}

TEST_F(Opener, RefusesToOpenAnythingButAPdf) {
  // Two entries whose names end in .pdf without being PDF files: a link to a script and a folder.
  // A check of the name alone would let both through.
  std::filesystem::create_symlink(dir_.path() / "Suppliers/run.sh", dir_.path() / "Suppliers/fake.pdf");
  std::filesystem::create_directories(dir_.path() / "Suppliers/folder.pdf");
  const std::string d = dir_.path().string();
  for (const std::string& path :
       {d + "/Suppliers/notes.txt", d + "/Suppliers/run.sh", d + "/Suppliers/notes.txt/../run.sh",
        d + "/Suppliers/Receipt 2026-03.pdf/../run.sh", std::string("Suppliers/Receipt 2026-03.pdf"),
        d + "/Suppliers/fake.pdf", d + "/Suppliers/folder.pdf", d + "/Suppliers/Receipt.PDF"}) {
    auto r = call(*plugin_, app_, "open_path", {{"path", path}});
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().is_string());
  }
  auto missing = call(*plugin_, app_, "open_path", {{"path", d + "/Suppliers/gone.pdf"}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<std::string>().find("not found"), std::string::npos) << missing.error();
  // A null "with" is accepted in the test above; naming a program is refused even for a proper
  // PDF.
  EXPECT_FALSE(call(*plugin_, app_, "open_path", {{"path", pdf().string()}, {"with", "/bin/sh"}}));
  EXPECT_EQ(read_file(RecordingDesktop::record()).find("run.sh"), std::string::npos);
}

TEST_F(Opener, OpensTheHelpPageButNoLocalOrScriptAddress) {
  ASSERT_TRUE(call(*plugin_, app_, "open_url", {{"url", "https://www.quillbox.ch/hilfe"}}));
  EXPECT_TRUE(opened("https://www.quillbox.ch/hilfe"));
  ASSERT_TRUE(call(*plugin_, app_, "open_url", {{"url", "mailto:support@quillbox.ch"}}));
  EXPECT_TRUE(opened("mailto:support@quillbox.ch"));
  for (const std::string& url :
       {"file://" + pdf().string(), std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
        std::string("ftp://example.org/x"), std::string("HTTPS:/x"), std::string("")}) {
    auto r = call(*plugin_, app_, "open_url", {{"url", url}});
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().is_string());
  }
  EXPECT_EQ(read_file(RecordingDesktop::record()).find("file://"), std::string::npos);
}

TEST_F(Opener, RevealsAFileByOpeningItsFolderWithoutAFileManagerService) {
  auto r = call(*plugin_, app_, "reveal_item_in_dir", {{"paths", {pdf().string()}}});
  ASSERT_TRUE(r) << r.error();
  // The folder is expected as a whole line, so opening the PDF itself would not satisfy this.
  EXPECT_TRUE(opened((dir_.path() / "Suppliers").string())) << read_file(RecordingDesktop::record());
  auto missing = call(*plugin_, app_, "reveal_item_in_dir", {{"paths", {(dir_.path() / "gone.pdf").string()}}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<std::string>().find("not found"), std::string::npos);
  // An empty list is an error, not a success with nothing to do.
  EXPECT_FALSE(call(*plugin_, app_, "reveal_item_in_dir", {{"paths", json::array()}}));
}

TEST_F(Opener, RevealsAFileSelectedInTheFileManager) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
    GTEST_SKIP() << "needs a private D-Bus session (run under ctest)";
  FileManagerStandin files;
  ASSERT_TRUE(files.running());
  // Earlier tests may have left lines in the record, so the check at the end compares with this
  // copy instead of expecting an empty file.
  std::string before = read_file(RecordingDesktop::record());
  auto r = call(*plugin_, app_, "reveal_item_in_dir", {{"paths", {pdf().string()}}});
  ASSERT_TRUE(r) << r.error();
  auto shown = files.shown();
  ASSERT_EQ(shown.size(), 1u);
  // One call with one item, given as a URI: the space in the file name arrives as %20.
  EXPECT_EQ(shown[0], std::vector<std::string>{"file://" + dir_.path().string() + "/Suppliers/Receipt%202026-03.pdf"});
  // Leaves a wrongly launched recorder time to write its line before the comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(read_file(RecordingDesktop::record()), before) << "no folder window besides the file manager's";
}

namespace {

// The type is checked before get<std::string>(), which throws on JSON that isn't a string.
bool starts_with(const quillbox::shell::Reply& r, std::string_view reason) {
  return !r && r.error().is_string() && r.error().get<std::string>().starts_with(reason);
}

// A desktop with no application for anything and no session bus, so no file manager answers.
// GIO reads these folders once per process, hence a process of its own (a death test).
int open_and_reveal_on_a_bare_desktop() {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "empty");
  const std::string empty = (dir.path() / "empty").string();
  // Must come before the first use of GIO here, and replaces the values RecordingDesktop::SetUp
  // has set in this process too.
  for (const char* var : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
    ::setenv(var, empty.c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  const auto pdf = dir.path() / "Receipt.pdf";
  write_file(pdf, "%PDF-1.4 receipt");
  TestApp app{dir.path()};
  auto plugin = quillbox::shell::make_opener_plugin();
  // Faults are counted and printed to stderr, since the parent process judges the child by its
  // exit status.
  int faults = 0;
  auto expect = [&](const quillbox::shell::Reply& r, std::string_view reason, const char* what) {
    if (starts_with(r, reason)) return;
    std::fprintf(stderr, "%s: wanted \"%.*s...\", got %s\n", what, int(reason.size()), reason.data(),
                 r ? "success" : r.error().dump().c_str());
    ++faults;
  };
  expect(call(*plugin, app, "open_path", {{"path", pdf.string()}}), "no application", "open an existing file");
  expect(call(*plugin, app, "reveal_item_in_dir", {{"paths", {pdf.string()}}}), "no file manager",
         "reveal an existing file");
  // The desktop is just as bare for a missing file, yet the reason must be the file and not the
  // lack of an application.
  const auto gone = (dir.path() / "gone.pdf").string();
  expect(call(*plugin, app, "open_path", {{"path", gone}}), "file not found", "open a missing file");
  expect(call(*plugin, app, "reveal_item_in_dir", {{"paths", {gone}}}), "file not found", "reveal a missing file");
  return faults;
}

}  // namespace

TEST(OpenerOnABareDesktop, SaysNothingCanShowAFileThatExistsAndNotFoundOnlyForOneThatIsGone) {
  // The "threadsafe" style starts the test binary anew for the child, so it inherits no GIO state
  // from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function returns first, so its temporary folder is cleaned up; _Exit then ends the child
  // without running static destructors.
  EXPECT_EXIT(std::_Exit(open_and_reveal_on_a_bare_desktop() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
