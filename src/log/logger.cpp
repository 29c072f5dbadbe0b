/*
 * Filters and formats log records and writes them to standard output and, once init_logger has
 * opened it, to a file. One mutex guards the file pointer and the writing, so lines of different
 * threads do not mix. init_logger also registers a sink through which failed background tasks end
 * up in the same log.
 */
#include "log/logger.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>

#include "shell/core/runtime.hpp"
#include "shell/core/settings.hpp"

namespace quillbox::log {
namespace {

constexpr std::uintmax_t kMaxFileSize = 40'000;

// Libraries of the platform that talk a lot: below Error they are dropped, also for every
// target below them ("gtk::Gdk", "webkit::...").
constexpr std::array<std::string_view, 6> kChattyTargets = {"glib", "gio", "gtk", "gdk", "webkit", "dbus"};

// unique_ptr does not call its deleter for a null pointer, so f is never null here.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Outputs {
  std::mutex m;
  std::unique_ptr<std::FILE, FileCloser> file;
};

Outputs& outputs() {
  // Never destroyed: detached threads (telemetry, downloads) may still log while the process exits.
  static Outputs& o = *new Outputs;
  return o;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

bool passes(Level level, std::string_view target) {
  if (level == Level::Error) return true;
  for (auto chatty : kChattyTargets)
    if (target.starts_with(chatty)) return false;
  // Levels are declared from most to least severe: Error, Warn and Info pass, Debug and Trace
  // compare greater and are dropped.
  return level <= Level::Info;
}

void log_task_failure(const std::string& what, const std::string& why) {
  write(Level::Error, "quillbox::task", fmt::format("{} failed: {}", what, why));
}

}  // namespace

void init_logger(const std::filesystem::path& log_dir) {
  shell::set_task_failure_sink(&log_task_failure);
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  // A missing file sets ec and so skips the size check. A file of exactly 40,000 bytes is kept and
  // appended to.
  const auto path = log_dir / (shell::settings().product_name + ".log");
  // Checked once at start: a run may grow the file past the limit.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxFileSize) std::filesystem::remove(path, ec);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "a"));
  if (!file) std::fprintf(stderr, "cannot open the log file %s\n", path.c_str());
  auto& o = outputs();
  std::lock_guard l(o.m);
  o.file = std::move(file);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!passes(level, target)) return;
  // The clock is read once for both fields, so a record at midnight cannot pair the old date with
  // the new time.
  const std::tm now = fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  const std::string line =
      fmt::format("[{:%Y-%m-%d}][{:%H:%M:%S}][{}][{}] {}\n", now, now, target, level_name(level), message);
  auto& o = outputs();
  std::lock_guard l(o.m);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Null before init_logger or when the file could not be opened. The file is flushed after each
  // record so that a crash loses none; standard output waits for flush.
  if (o.file) {
    std::fwrite(line.data(), 1, line.size(), o.file.get());
    std::fflush(o.file.get());
  }
}

void flush() {
  auto& o = outputs();
  std::lock_guard l(o.m);
  std::fflush(stdout);
  if (o.file) std::fflush(o.file.get());
}

}  // namespace quillbox::log
