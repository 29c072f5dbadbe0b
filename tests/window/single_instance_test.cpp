/*
 * Exercises the claim that lets one instance run per folder and name, using a socket file in a
 * temporary folder. The first claim becomes Primary and listens; a later one becomes Secondary and
 * passes its arguments over. Release or the end of the process must free the role again.
 */
#include "shell/window/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace quillbox::shell {
namespace {

namespace fs = std::filesystem;

using quillbox::testing::TempDir;

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheRunningOne) {
  TempDir dir;
  auto first = InstanceClaim::claim(dir.path(), "app", {"quillbox"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role(), InstanceClaim::Role::Primary);
  ASSERT_GE(first->listen_fd(), 0);

  // This returns before the first instance accepts, all in one thread, so the arguments have to
  // wait in the socket until they are read below.
  auto second = InstanceClaim::claim(dir.path(), "app", {"quillbox", "--some", "file name.pdf"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), InstanceClaim::Role::Secondary);
  EXPECT_EQ(second->listen_fd(), -1);

  int fd = first->accept_pending();
  ASSERT_GE(fd, 0);
  // The blank in the file name shows that arguments keep their boundaries.
  EXPECT_EQ(InstanceClaim::read_args(fd), (std::vector<std::string>{"quillbox", "--some", "file name.pdf"}));
}

TEST(SingleInstance, ReleasedOrEndedInstanceLetsTheNextStartRun) {
  TempDir dir;
  {
    // The inner block ends both claims before the fork; one still held would make the child
    // Secondary.
    auto first = InstanceClaim::claim(dir.path(), "app", {});
    ASSERT_TRUE(first);
    first->release();
    EXPECT_FALSE(fs::exists(dir.path() / "app.sock"));
    auto next = InstanceClaim::claim(dir.path(), "app", {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->role(), InstanceClaim::Role::Primary);
  }
  // A program that died without cleaning up leaves its socket file; the next start still runs.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports its role through the exit code, because a failed assertion there would not
    // reach the parent's test result.
    auto crashed = InstanceClaim::claim(dir.path(), "app", {});
    ::_exit(crashed && crashed->role() == InstanceClaim::Role::Primary ? 0 : 1);  // no clean-up
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Without the leftover file, the next claim would prove nothing about recovering from a crash.
  ASSERT_TRUE(fs::exists(dir.path() / "app.sock"));
  auto after = InstanceClaim::claim(dir.path(), "app", {});
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->role(), InstanceClaim::Role::Primary);
}

TEST(SingleInstance, SharedFallbackFolderMustBePrivate) {
  TempDir dir;
  auto fresh = dir.path() / "run";
  ASSERT_TRUE(ensure_private_dir(fresh));
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto open = dir.path() / "open";
  // The mode is set separately afterwards, since the umask can remove bits when a folder is
  // created.
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  EXPECT_FALSE(ensure_private_dir(open));

  auto link = dir.path() / "link";
  // The target passed the check above, so the refusal comes from the link itself.
  fs::create_directory_symlink(fresh, link);
  EXPECT_FALSE(ensure_private_dir(link));
}

}  // namespace
}  // namespace quillbox::shell
