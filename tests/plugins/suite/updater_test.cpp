#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plugin_call.hpp"
#include "shell/plugins/plugins.hpp"
#include "support/standin_update.hpp"

using namespace quillbox::testing;
using nlohmann::json;

namespace {

// Encodes the whole file with the base64 tool. -w0 turns off line wrapping, so the result is one
// line that fits into a JSON string or an option.
std::string b64_file(const std::filesystem::path& p) {
  TempDir d;
  run("base64 -w0 '" + p.string() + "' > '" + (d.path() / "out").string() + "'");
  return read_file(d.path() / "out");
}

// The mask drops the file type and keeps the permission bits along with setuid, setgid and sticky,
// so 0100750 becomes 0750.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Counts the direct entries of a folder. The program is alone in its folder, so any result above 1
// means something was left beside it.
std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Runs fn with the file-system rights of an ordinary user on this thread (and the threads it
// starts). Root may write into any folder, so a suite run as root takes the rights of
// "nobody" for the call (setfsuid is per thread; the raw call, as glibc's wrapper may not be).
template <class F>
auto as_ordinary_user(F fn) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ::syscall(SYS_setfsgid, 65534);
    ::syscall(SYS_setfsuid, 65534);
    // setfsuid returns the previous id and reports no error. The invalid id -1 changes nothing, so
    // this call reads back whether the switch above took effect.
    EXPECT_EQ(::syscall(SYS_setfsuid, -1), 65534) << "could not take an ordinary user's rights";
  }
  auto result = fn();
  if (root) {
    ::syscall(SYS_setfsuid, 0);
    ::syscall(SYS_setfsgid, 0);
  }
  return result;
}

// An updater pointed at the stand-in, installing over a temporary "program" file.
class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& d = dir_.path();
    ASSERT_EQ(run("cd " + d.string() + " && minisign -G -W -p up.pub -s up.sec >/dev/null 2>&1"), 0);
    // The updater is never given this second key, so packages signed with it must be refused.
    ASSERT_EQ(run("cd " + d.string() + " && minisign -G -W -p other.pub -s other.sec >/dev/null 2>&1"), 0);
    std::filesystem::create_directories(d / "bin");
    program_ = d / "bin/quillbox";
    write_file(program_, "old program");
    ::chmod(program_.c_str(), 0750);

    quillbox::shell::UpdaterOptions o = quillbox::shell::default_updater_options();
    // The double-brace placeholders stay in the option as they are, and the updater fills them in
    // for each check.
    o.endpoint =
        server_.base_url() + "/_functions/checkUpdate?target={{target}}&arch={{arch}}&version={{current_version}}";
    o.pubkey = b64_file(d / "up.pub");
    o.install_target = program_;
    // Kept so that a test can change one option and build a new plugin from the rest.
    options_ = o;
    plugin_ = quillbox::shell::make_updater_plugin(o);
  }

  // Offers `package` as version 2.1.0, signed by `key`.
  void offer(const std::string& package, const char* key = "up", bool chunked = false) {
    const auto& d = dir_.path();
    write_file(d / "pkg", package);
    // The signature is made from the file, while the server receives the bytes separately. A test
    // can therefore swap the served package later and keep the old signature.
    ASSERT_EQ(run("cd " + d.string() + " && minisign -S -s " + key + ".sec -m pkg -x pkg.sig >/dev/null 2>&1"), 0);
    server_.set_package(package, chunked);
    server_.answer_update({{"version", "2.1.0"},
                           {"notes", "Faster downloads"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"url", server_.package_url()},
                           {"signature", b64_file(d / "pkg.sig")}});
  }

  std::vector<json> channel_messages() {
    std::vector<json> out;
    // The 7 is the channel number the tests pass in "onEvent". Calls without that argument add
    // nothing here.
    for (auto& e : app_.events_named("__channel__:7")) out.push_back(e.payload);
    return out;
  }

  TempDir dir_;
  // The app has a folder apart from `dir_`, so its own files do not mix with the keys and the
  // program.
  TempDir app_root_;
  TestApp app_{app_root_.path()};
  UpdateStandin server_;
  std::filesystem::path program_;
  quillbox::shell::UpdaterOptions options_;
  std::unique_ptr<quillbox::shell::Plugin> plugin_;
};

}  // namespace

TEST_F(Updater, AsksTheEndpointWithTargetArchAndVersion) {
  auto r = call(*plugin_, app_, "check");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json(nullptr));  // 204: no update
  auto checks = server_.checks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].target, "linux");
  // The expected values tie this test to a Linux build for x86_64.
  EXPECT_EQ(checks[0].arch, "x86_64");
  EXPECT_EQ(checks[0].version, "2.0.23");
}

TEST_F(Updater, OffersOnlyAHigherVersion) {
  struct Case {
    const char* version;
    bool offered;
  };
  // Versions compare by number, so 10.0.0 is above 2.0.23 although it sorts lower as text. A
  // pre-release ranks below its own release: 2.0.23-beta.1 is older than the running 2.0.23, while
  // 2.0.24-rc.1 is newer.
  for (auto c : {Case{"2.0.22", false}, Case{"2.0.23", false}, Case{"1.99.99", false}, Case{"2.0.23-beta.1", false},
                 Case{"2.0.24-rc.1", true}, Case{"2.0.24", true}, Case{"2.1.0", true}, Case{"10.0.0", true}}) {
    // "x" is no real signature, but a check does not verify it. That happens once the package has
    // been downloaded.
    server_.answer_update({{"version", c.version}, {"url", server_.package_url()}, {"signature", "x"}});
    auto r = call(*plugin_, app_, "check");
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    if (!c.offered) {
      EXPECT_EQ(*r, json(nullptr)) << c.version;
      continue;
    }
    ASSERT_TRUE(r->is_object()) << c.version;
    EXPECT_EQ((*r)["version"], c.version);
    EXPECT_EQ((*r)["currentVersion"], "2.0.23");
    // This id is what the later download and install commands use to refer to the update found
    // here.
    EXPECT_TRUE((*r)["rid"].is_number_integer());
    EXPECT_EQ((*r)["rawJson"]["version"], c.version);
  }
}

TEST_F(Updater, AnswersTheUpdateWithNotesAndDate) {
  offer("new program");
  auto r = call(*plugin_, app_, "check");
  ASSERT_TRUE(r && r->is_object());
  EXPECT_EQ((*r)["body"], "Faster downloads");
  EXPECT_EQ((*r)["date"], "2026-12-01T10:00:00Z");
}

TEST_F(Updater, RejectsAnUnreadableAnswer) {
  // The answers fail in different ways: no JSON, missing fields, a version that does not parse, an
  // array in place of an object, and two error statuses.
  for (auto [status, body] : std::vector<std::pair<int, std::string>>{
           {200, "<html>maintenance</html>"},
           {200, R"({"version": "2.1.0"})"},
           {200, R"({"version": "two", "url": "http://127.0.0.1/x", "signature": "x"})"},
           {200, "[]"},
           {500, "oops"},
           {404, ""}}) {
    server_.answer_raw(status, body);
    auto r = call(*plugin_, app_, "check");
    ASSERT_FALSE(r) << status << " " << body;
    EXPECT_TRUE(r.error().is_string());
  }
}

TEST_F(Updater, DownloadsVerifiesAndInstallsKeepingTheMode) {
  std::string package = "#!/bin/sh\necho new\n" + std::string(100000, '#');
  offer(package);
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  auto r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", {{"__channel__", 7}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json(nullptr));

  EXPECT_EQ(read_file(program_), package);
  EXPECT_EQ(server_.package_accept_encoding(), "") << "the package is fetched as the server sent it";
  // The mode 0750 was set on the old program, so the new file must have taken it over from the one
  // it replaced.
  EXPECT_EQ(mode_of(program_), 0750u);
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(program_.parent_path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left beside the program";

  auto msgs = channel_messages();
  // The least possible sequence is Started, one Progress and Finished.
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs.front()["event"], "Started");
  EXPECT_EQ(msgs.front()["data"]["contentLength"], package.size());
  EXPECT_EQ(msgs.back(), json({{"event", "Finished"}}));
  std::size_t received = 0;
  // Leaves out the first and last message. How many chunks arrive is open, so only their sum is
  // compared with the package size.
  for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i]["event"], "Progress");
    received += msgs[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, package.size());
}

TEST_F(Updater, APackageLargerThanAnyUpdateOfOursIsRefusedAndTheProgramStays) {
  // A low limit keeps the test packages small. The plugin has to be built again because it
  // received its options at creation.
  options_.max_package = 50000;
  plugin_ = quillbox::shell::make_updater_plugin(options_);
  // With a length header the size is known before the body arrives. A chunked answer announces
  // none, so the excess only shows by counting the bytes received.
  for (bool chunked : {false, true}) {
    offer(std::string(50001, 'n'), "up", chunked);
    auto update = call(*plugin_, app_, "check");
    ASSERT_TRUE(update && update->is_object());
    auto r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}});
    ASSERT_FALSE(r) << "chunked " << chunked;
    EXPECT_NE(r.error().get<std::string>().find("too large"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(program_), "old program");
    EXPECT_EQ(files_in(program_.parent_path()), 1u) << "no temporary file is left beside the program";
  }
  // The limit is inclusive: 50000 bytes install, while 50001 were refused above.
  offer(std::string(50000, 'n'));
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  auto r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(program_), std::string(50000, 'n'));
}

TEST_F(Updater, StartsWithoutALengthWhenTheServerSendsNone) {
  offer(std::string(20000, 'n'), "up", /*chunked=*/true);
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  auto r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", {{"__channel__", 7}}}});
  ASSERT_TRUE(r) << r.error();
  auto msgs = channel_messages();
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs.front()["event"], "Started");
  // The field is left out entirely when the length is unknown, so a listener must not rely on it
  // being present.
  EXPECT_FALSE(msgs.front()["data"].contains("contentLength"));
  EXPECT_EQ(read_file(program_), std::string(20000, 'n'));
}

TEST_F(Updater, InstallsNothingWhenTheSignatureFails) {
  offer("evil program", "other");  // signed by a key the updater does not trust
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  auto r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}, {"onEvent", {{"__channel__", 7}}}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_string());
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(mode_of(program_), 0750u);

  // A package changed after signing.
  offer("good program");
  // Only the served bytes change. The signature in the update answer still belongs to "good
  // program".
  server_.set_package("good program, changed");
  update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}});
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(program_), "old program");
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(program_.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(Updater, RefusesAnUnknownUpdateOrAFailedDownload) {
  // No check has been made yet, so this id was never handed out.
  auto r = call(*plugin_, app_, "download_and_install", {{"rid", 999}});
  ASSERT_FALSE(r);
  r = call(*plugin_, app_, "install", {{"rid", 999}});
  ASSERT_FALSE(r);

  // The check itself succeeds because it does not touch the package address. The failure appears
  // at download, and its message must carry the status 404.
  server_.answer_update({{"version", "2.1.0"}, {"url", server_.base_url() + "/missing"}, {"signature", "x"}});
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  r = call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<std::string>().find("404"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(Updater, DownloadThenInstallInTwoSteps) {
  offer("two step program");
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object());
  auto rid = (*update)["rid"];
  // The failed install must not use up the id, since the download and the second install below
  // pass the same one.
  ASSERT_FALSE(call(*plugin_, app_, "install", {{"rid", rid}})) << "nothing downloaded yet";
  ASSERT_TRUE(call(*plugin_, app_, "download", {{"rid", rid}, {"onEvent", {{"__channel__", 7}}}}));
  // Downloading alone leaves the program untouched until "install" is called.
  EXPECT_EQ(read_file(program_), "old program");
  ASSERT_TRUE(call(*plugin_, app_, "install", {{"rid", rid}}));
  EXPECT_EQ(read_file(program_), "two step program");
}

TEST_F(Updater, ASystemWideInstallIsRefusedBeforeAnythingIsDownloadedAndTheProgramStays) {
  // The program lies in a folder the user can read but not write, as /usr/local/bin.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  // Mode 0555 allows listing and entering but not writing. The outer folder was opened to other
  // users just before, so the missing write right here is the only obstacle.
  std::filesystem::permissions(program_.parent_path(), std::filesystem::perms(0555));
  // Runs with the suite's full rights, because it writes the package and its signature into the
  // test folder.
  offer("new program");
  auto update = call(*plugin_, app_, "check");
  ASSERT_TRUE(update && update->is_object()) << "the check itself still works";

  for (const char* command : {"download_and_install", "download"}) {
    // Only the plugin call runs with reduced rights; the checks afterwards use the normal ones
    // again.
    auto r = as_ordinary_user([&] {
      return call(*plugin_, app_, command, {{"rid", (*update)["rid"]}, {"onEvent", {{"__channel__", 7}}}});
    });
    ASSERT_FALSE(r) << command;
    // This error is an object with a code, unlike the plain strings of the other failures, so the
    // page can recognize the case.
    EXPECT_EQ(r.error(), json({{"code", "shared/update-not-writable"}})) << command;
  }
  EXPECT_EQ(server_.package_requests(), 0) << "the package was fetched although it cannot be installed";
  EXPECT_TRUE(channel_messages().empty()) << "no download was started";
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(mode_of(program_), 0750u);
  EXPECT_EQ(files_in(program_.parent_path()), 1u) << "nothing was written beside the program";

  // Once the folder is the user's to write, the same update installs.
  std::filesystem::permissions(program_.parent_path(), std::filesystem::perms(0755));
  // As root the calls act as user 65534, who must own the folder to write under mode 0755.
  // Otherwise the folder already belongs to the current user.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(program_.parent_path().c_str(), 65534, 65534), 0);
  }
  auto installed = as_ordinary_user([&] {
    // The id from the first check is still valid after two refusals, so no new check is needed.
    return call(*plugin_, app_, "download_and_install", {{"rid", (*update)["rid"]}});
  });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), "new program");
  // One request in total confirms that the refused attempts did not fetch the package.
  EXPECT_EQ(server_.package_requests(), 1);
}

TEST_F(Updater, RefusesACheckAnswerNestedDeeperThanTheLimit) {
  // The 100000 arrays sit in an ignored field of an otherwise complete answer, so the depth is the
  // only reason to refuse it. A parser that recursed through them all could exhaust the stack.
  const std::string deep = R"({"version":"2.1.0","url":"u","signature":"s","notes":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  server_.answer_raw(200, deep);
  auto r = call(*plugin_, app_, "check");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is_string());
  EXPECT_NE(r.error().get<std::string>().find("deeper than 512"), std::string::npos) << r.error();

  // At the limit the answer is read (the object is level 1).
  const std::string at_limit =
      R"({"version":"2.1.0","url":"u","signature":"s","extra":)" + std::string(511, '[') + std::string(511, ']') + "}";
  // One object and 511 arrays make exactly 512 levels, the deepest answer that is still accepted.
  server_.answer_raw(200, at_limit);
  auto ok = call(*plugin_, app_, "check");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["version"], "2.1.0");
}
