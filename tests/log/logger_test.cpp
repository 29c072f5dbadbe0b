/*
 * Checks the log file on disk: its folder, line layout, size limit and filtering, and the logging
 * of failed background tasks. The tests follow one path: point the logger at a temporary folder,
 * write, flush, then read the file. The flush must come before the read, or lines may not have
 * arrived.
 */
#include "log/logger.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "log/log_fixture.hpp"
#include "shell/core/runtime.hpp"

using namespace quillbox;
using testing_dir = quillbox::testing::TempDir;

namespace {

std::filesystem::path log_file(const std::filesystem::path& dir) { return dir / "Quillbox.log"; }

}  // namespace

// The folder is three levels deep and does not exist yet, so init_logger has to create the parents
// too.
TEST(LogFile, FolderIsCreatedAndLinesHaveTheUtcLayout) {
  testing_dir tmp;
  const auto dir = tmp.path() / "a/b/logs";
  log::init_logger(dir);
  const std::time_t before = std::time(nullptr);
  log::write(log::Level::Info, "quillbox::download", "hello world");
  log::flush();

  const auto lines = quillbox::testing::lines_of(quillbox::testing::read_text(log_file(dir)));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  // The pattern must match the whole line, so extra text before the date or after the message
  // fails the test.
  const std::regex layout(
      R"(^\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[quillbox::download\]\[INFO\] hello world$)");
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  const std::time_t stamped = timegm(&tm);  // read as UTC
  // Two seconds allow for a slow run, while a stamp in a local time one hour off would differ by
  // 3600.
  EXPECT_LE(std::abs(stamped - before), 2) << "time stamps must be UTC";
}

// The limit is inclusive: a file of 40,000 bytes is kept and one of 40,001 is begun anew.
TEST(LogFile, SizeLimitIsCheckedAtStart) {
  struct Case {
    std::size_t size;
    bool kept;
  };
  for (const Case c : {Case{40'000, true}, Case{40'001, false}, Case{0, true}}) {
    SCOPED_TRACE(c.size);
    testing_dir tmp;
    std::filesystem::create_directories(tmp.path());
    // The filler character does not occur in the line written below, so finding one means old
    // content survived.
    const std::string old(c.size, '#');
    {
      // The inner block closes the stream, so the old content is on disk before the logger looks
      // at the size.
      std::ofstream out(log_file(tmp.path()), std::ios::binary);
      out << old;
    }
    log::init_logger(tmp.path());
    log::write(log::Level::Error, "quillbox::shared", "after start");
    log::flush();
    const std::string text = quillbox::testing::read_text(log_file(tmp.path()));
    if (c.kept) {
      EXPECT_EQ(text.substr(0, old.size()), old) << "the old content is kept and appended to";
      EXPECT_GT(text.size(), old.size());
    } else {
      EXPECT_EQ(text.find('#'), std::string::npos) << "an over-long file is begun anew";
    }
    EXPECT_NE(text.find("[quillbox::shared][ERROR] after start"), std::string::npos);
  }
}

// Fifty messages of 1000 characters make over 50,000 bytes in one run; none may be cut off, since
// the size is checked by init_logger and not by write.
TEST(LogFile, ARunMayGrowTheFilePastTheLimit) {
  testing_dir tmp;
  log::init_logger(tmp.path());
  const std::string big(1000, 'y');
  for (int i = 0; i < 50; ++i) log::write(log::Level::Info, "quillbox::x", big);
  log::flush();
  EXPECT_GT(std::filesystem::file_size(log_file(tmp.path())), 40'000u);
}

// Info and above is written, Debug and Trace are not. Targets of gtk, glib, webkit and dbus need
// Error to get through, while "webview" follows the normal rule although it resembles one of them.
TEST(LogFile, LevelsAndChattyPlatformTargetsAreFiltered) {
  struct Case {
    log::Level level;
    std::string target;
    bool written;
  };
  const std::vector<Case> cases = {
      {log::Level::Info, "quillbox::download", true},
      {log::Level::Warn, "quill_box_lib::log::posthog", true},
      {log::Level::Debug, "quillbox::download", false},
      {log::Level::Trace, "quillbox::download", false},
      {log::Level::Info, "webview", true},
      {log::Level::Warn, "gtk::Gtk", false},
      {log::Level::Info, "glib::GLib-GIO", false},
      {log::Level::Warn, "webkit::WebKit", false},
      {log::Level::Info, "dbus::connection", false},
      {log::Level::Error, "gtk::Gtk", true},
      {log::Level::Error, "webkit::WebKit", true},
  };
  testing_dir tmp;
  log::init_logger(tmp.path());
  for (std::size_t i = 0; i < cases.size(); ++i)
    log::write(cases[i].level, cases[i].target, "case " + std::to_string(i) + ";");
  log::flush();
  const std::string text = quillbox::testing::read_text(log_file(tmp.path()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    // The semicolon ends the number, so the search for case 1 does not hit the line of case 10.
    const bool found = text.find("] case " + std::to_string(i) + ";") != std::string::npos;
    EXPECT_EQ(found, cases[i].written);
  }
  EXPECT_NE(text.find("[webview][INFO]"), std::string::npos);
  EXPECT_NE(text.find("[quill_box_lib::log::posthog][WARN]"), std::string::npos);
}

TEST(LogFile, AFailingBackgroundTaskIsLogged) {
  testing_dir tmp;
  log::init_logger(tmp.path());
  // The exception must not leave run_guarded: it answers false and logs the task's name with the
  // exception's text.
  EXPECT_FALSE(shell::run_guarded("download worker", [] { throw std::runtime_error("boom"); }));
  log::flush();
  const std::string text = quillbox::testing::read_text(log_file(tmp.path()));
  EXPECT_NE(text.find("[ERROR] download worker failed: boom"), std::string::npos) << text;
}
