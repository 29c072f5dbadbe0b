#include "sqlite/database_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace quillbox::sqlite {
namespace {

using testing::TempDir;

std::optional<DatabaseLock> taken(const std::filesystem::path& db) {
  auto lock = DatabaseLock::take(db);
  if (lock) return std::move(*lock);
  ADD_FAILURE() << lock.error().message;
  return std::nullopt;
}

TEST(DatabaseLock, ASecondHolderIsRefusedWithTheFirstOnesProcessUntilTheFirstLetsGo) {
  TempDir dir;
  const auto db = dir.path() / "default.db";
  auto first = taken(db);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "default.db.lock"));
  EXPECT_FALSE(std::filesystem::exists(db)) << "the lock never makes the database itself";

  // Another open of the file is another holder for flock, as another program's would be.
  auto second = DatabaseLock::take(db);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().held_elsewhere);
  EXPECT_EQ(second.error().holder, std::to_string(::getpid()));

  first.reset();
  auto again = DatabaseLock::take(db);
  EXPECT_TRUE(again.has_value()) << "a lock let go is free for the next program";
}

// The web processes the program starts, and a program that outlives a restart, would keep
// the history locked after the program ended if they inherited the lock.
TEST(DatabaseLock, AProgramStartedByTheHolderDoesNotHoldTheLock) {
  TempDir dir;
  const auto db = dir.path() / "default.db";
  auto held = taken(db);
  ASSERT_TRUE(held);
  // The pipe's write end closes in the child when it execs: end of file here means it has.
  int exec_seen[2];
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "10", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte;
  while (::read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(exec_seen[0]);
  held.reset();
  auto again = DatabaseLock::take(db);
  EXPECT_TRUE(again.has_value()) << "the started program kept the lock";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(DatabaseLock, ALockFileThatCannotBeOpenedIsNamedAndNotTakenForAnotherProgram) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "default.db.lock");  // a folder in its place
  auto taken = DatabaseLock::take(dir.path() / "default.db");
  ASSERT_FALSE(taken.has_value());
  EXPECT_FALSE(taken.error().held_elsewhere);
  EXPECT_NE(taken.error().message.find("default.db.lock"), std::string::npos) << taken.error().message;
}

}  // namespace
}  // namespace quillbox::sqlite
