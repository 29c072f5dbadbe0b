/*
 * Covers the plugin's call contract: the shape of its answers, the binding of values and the
 * rejection of bad calls, plus the text form of timestamps. Each plugin test starts with an empty
 * history file and passes raw JSON arguments to handle() through call(). The timestamp test uses
 * neither database nor plugin.
 */
#include <gtest/gtest.h>

#include <optional>

#include "sqlite/registry.hpp"
#include "sqlite/sql_plugin.hpp"
#include "support/temp_dir.hpp"
#include "sqlite/timestamp.hpp"
#include "support/test_app.hpp"

namespace quillbox::sqlite {
namespace {

using shell::json;
using testing::TempDir;
using testing::TestApp;

struct PluginFixture : ::testing::Test {
  TempDir dir;
  TestApp app{dir.path()};
  std::unique_ptr<shell::Plugin> plugin = make_sql_plugin({{kHistoryDb, history_migrations()}});
  void SetUp() override { plugin->setup(app); }

  // Takes the whole argument object, so a test can leave out "query" or "values" or name another
  // database. The answer has to arrive before handle() returns.
  shell::Reply call(const std::string& cmd, const json& args) {
    std::optional<shell::Reply> out;
    plugin->handle(app, cmd, args, {}, [&](shell::Reply r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << "the plugin must answer exactly once";
    return out.value_or(std::unexpected(json("no answer")));
  }
};

// Has nine placeholders, so a values array needs nine entries in the order of the columns.
const char* kInsert =
    "INSERT INTO downloads (started_at, state, tenant_id, tenant_name, range_from, range_to, destination, language, "
    "swidoc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

TEST_F(PluginFixture, ExecuteAnswersRowsAffectedAndLastIdAndSelectAnswersRowsByColumnName) {
  json values = {"2024-01-01T00:00:00+00:00", 1, "t", "Acme", "2024-01-01", "2024-12-31", "/tmp/x", 4, 0};
  auto r = call("execute", {{"db", kHistoryDb}, {"query", kInsert}, {"values", values}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // One row changed, and the first row of a new file has id 1.
  EXPECT_EQ(*r, json::array({1, 1}));

  auto rows = call("select", {{"db", kHistoryDb}, {"query", "SELECT * FROM downloads WHERE id = ?"}, {"values", {1}}});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  const json& row = (*rows)[0];
  EXPECT_EQ(row["tenant_name"], "Acme");
  // ended_at is not among the columns of kInsert, so this also shows that SQL NULL arrives as JSON
  // null.
  EXPECT_TRUE(row["ended_at"].is_null());
  EXPECT_EQ(row["language"], 4);
  EXPECT_EQ(row["started_at"], "2024-01-01T00:00:00+00:00");

  auto none = call("select", {{"db", kHistoryDb}, {"query", "SELECT * FROM downloads"}});  // values omitted
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->size(), 1u);

  auto del = call("execute", {{"db", kHistoryDb}, {"query", "DELETE FROM downloads"}, {"values", json::array()}});
  EXPECT_EQ((*del)[0], 1);
}

TEST_F(PluginFixture, ValuesAreBoundNeverSplicedIntoTheStatement) {
  // The text holds a closing quote, a second statement and a comment mark. Reading it back
  // unchanged shows that it stayed a value.
  std::string evil = "x', 1, 1, 1, 1, 1, 1, 1); DROP TABLE downloads; --";
  json values = {evil, 1, "t", "Acme", "a", "b", "c", 4, 0};
  ASSERT_TRUE(call("execute", {{"db", kHistoryDb}, {"query", kInsert}, {"values", values}}).has_value());
  auto rows = call("select", {{"db", kHistoryDb}, {"query", "SELECT started_at FROM downloads"}, {"values", {}}});
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ((*rows)[0]["started_at"], evil);
}

TEST_F(PluginFixture, BadCallsAreRejectedWithAPlainText) {
  struct Case {
    const char* what;
    std::string cmd;
    json args;
  } cases[] = {
      {"load is not granted", "load", {{"db", kHistoryDb}}},
      {"close is not granted", "close", {{"db", kHistoryDb}}},
      {"unknown database", "select", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}, {"values", {}}}},
      {"missing query", "select", {{"db", kHistoryDb}}},
      {"too few values", "select", {{"db", kHistoryDb}, {"query", "SELECT ? + ?"}, {"values", {1}}}},
      {"two statements", "execute", {{"db", kHistoryDb}, {"query", "DELETE FROM downloads; DROP TABLE messages"}}},
      {"bad SQL", "select", {{"db", kHistoryDb}, {"query", "SELEC 1"}}},
  };
  // Only the form of the error is fixed here, a plain string; its wording is free to change.
  for (auto& c : cases) {
    auto r = call(c.cmd, c.args);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(r.error().is_string()) << c.what;
  }
  // This select would fail if DROP TABLE messages had run, so success alone is proof enough.
  auto still = call("select", {{"db", kHistoryDb}, {"query", "SELECT count(*) AS n FROM messages"}});
  EXPECT_TRUE(still.has_value()) << "the second statement of a refused call must not have run";
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 500 ms gives .500 and not
// .5, 1234 us gives .001234, 7 ns gives .000000007.
TEST(Timestamps, AreUtcWithPlusZeroOffsetAndTheShortestFraction) {
  using namespace std::chrono;
  sys_days day = 2024y / March / 5;
  auto base = day + 10h + 11min + 12s;
  EXPECT_EQ(rfc3339_utc(base), "2024-03-05T10:11:12+00:00");
  EXPECT_EQ(rfc3339_utc(base + 500ms), "2024-03-05T10:11:12.500+00:00");
  EXPECT_EQ(rfc3339_utc(base + 1234us), "2024-03-05T10:11:12.001234+00:00");
  EXPECT_EQ(rfc3339_utc(base + 7ns), "2024-03-05T10:11:12.000000007+00:00");
}

}  // namespace
}  // namespace quillbox::sqlite
