#include "sqlite/database_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace quillbox::sqlite {
namespace {

using testing::TempDir;

TEST(DatabaseLock, ASecondHolderIsRefusedWithTheFirstOnesProcessUntilTheFirstLetsGo) {
  TempDir dir;
  const auto db = dir.path() / "default.db";
  std::optional<DatabaseLock> first;
  {
    auto taken = DatabaseLock::take(db);
    ASSERT_TRUE(taken.has_value()) << taken.error().message;
    first.emplace(std::move(*taken));
  }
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
