// The page's call text on its way to a command: read once, bounded in depth, and moved to the
// command's thread as it was parsed.
#include <gtest/gtest.h>

#include <future>

#include "app/engine/command_builder.hpp"
#include "app/engine/dispatch_engine.hpp"
#include "net/json_depth.hpp"
#include "shell/window/call_message.hpp"
#include "support/test_app.hpp"

using namespace quillbox;
using namespace std::chrono_literals;

namespace {

// A download_path call whose config carries an extra key nested so that the whole message
// has `depth` levels (outer object, args, config, then arrays).
std::string download_path_call(std::size_t depth) {
  // Three levels are the outer object, args and config; the rest are arrays. A depth of 513 gives
  // 510 of them. The depth must be at least 3, as the unsigned subtraction would wrap below that.
  const std::size_t arrays = depth - 3;
  return R"({"cmd":"download_path","args":{"document":{"uuid":"u","kind":2,"date":"2024-03-05",)"
         R"("fileName":"2024-03-05_R-1.pdf","remoteId":"r1","number":"R-1"},"config":{"language":4,)"
         R"("tenantId":"t","tenantName":"Acme","rangeFrom":"2024-01-01","rangeTo":"2024-12-31",)"
         R"("destination":"/tmp/out","swidoc":0,"extra":)" +
         std::string(arrays, '[') + std::string(arrays, ']') + "}}}";
}

// Joins the parser and the dispatcher around a table with one command, whose body counts its runs
// and builds a path from both arguments. The count is atomic because the body runs on a different
// thread than the test.
class CallToCommand : public ::testing::Test {
 protected:
  CallToCommand() : handle(std::filesystem::temp_directory_path() / "qb-app-call-depth") {}

  // What the window does with a page's call text: a parse failure is the plain-text answer,
  // otherwise the call goes to the dispatcher.
  shell::Reply deliver(const std::string& text) {
    auto call = shell::parse_call(text);
    if (!call) return std::unexpected(shell::json(call.error()));
    // The callback holds its own reference to the promise, so a late answer still finds it after
    // deliver has given up and thrown.
    auto done = std::make_shared<std::promise<shell::Reply>>();
    auto answer = done->get_future();
    if (!app::dispatch(
            table, call->cmd, std::move(call->args), [done](shell::Reply r) { done->set_value(r); }, handle))
      return std::unexpected(shell::json("not handled"));
    if (answer.wait_for(10s) != std::future_status::ready) throw std::runtime_error("call never answered");
    return answer.get();
  }

  quillbox::testing::TestApp handle;
  std::atomic<int> body_runs{0};
  std::vector<app::Command> table{app::command<domain::Document, domain::DownloadConfig>(
      "download_path", {"document", "config"},
      [this](shell::AppHandle&, const domain::Document& d, const domain::DownloadConfig& c) {
        ++body_runs;
        return c.destination + "/" + d.file_name;
      })};
};

TEST_F(CallToCommand, ADeeplyNestedCallIsRefusedAsPlainTextAndNoCommandRuns) {
  // One level over the limit checks the exact bound, 100000 levels a text far beyond it. Both must
  // give the same plain text, which comes from the parser and so before any dispatch.
  for (std::size_t depth : {net::kMaxJsonDepth + 1, std::size_t{100000}}) {
    auto r = deliver(download_path_call(depth));
    ASSERT_FALSE(r) << depth;
    ASSERT_TRUE(r.error().is_string()) << r.error();
    EXPECT_EQ(r.error().get<std::string>(), "a call must not nest deeper than 512 levels");
  }
  EXPECT_EQ(body_runs.load(), 0);
}

// The limit itself is allowed: the bound is inclusive, and the nested extra key does not keep the
// config from being read.
TEST_F(CallToCommand, ACallAtTheDepthLimitReachesItsCommand) {
  auto r = deliver(download_path_call(net::kMaxJsonDepth));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, shell::json("/tmp/out/2024-03-05_R-1.pdf"));
  EXPECT_EQ(body_runs.load(), 1);
}

TEST_F(CallToCommand, ArgumentsReachTheCommandAsParsedWithoutACopy) {
  // Moving a JSON string keeps its character buffer, while copying allocates another one.
  // Comparing the address of the characters before and after the dispatch therefore shows whether
  // a copy was made. The argument is 1,048,576 characters long.
  auto call = shell::parse_call(R"({"cmd":"look","args":{"blob":")" + std::string(1 << 20, 'x') + "\"}}");
  ASSERT_TRUE(call) << call.error();
  // The address has to be read before the arguments are moved out of the call below.
  const char* parsed = call->args["blob"].get_ref<const std::string&>().data();
  std::promise<const char*> seen;
  std::vector<app::Command> look{{"look", [&](shell::AppHandle&, const shell::json& args) -> shell::Reply {
                                    seen.set_value(args["blob"].get_ref<const std::string&>().data());
                                    return shell::json(nullptr);
                                  }}};
  auto done = std::make_shared<std::promise<shell::Reply>>();
  ASSERT_TRUE(app::dispatch(
      look, call->cmd, std::move(call->args), [done](shell::Reply r) { done->set_value(r); }, handle));
  auto where = seen.get_future();
  ASSERT_EQ(where.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(where.get(), parsed) << "the 1 MiB argument was copied on its way to the command";
  // The body uses `seen` by reference, so the test also waits for the answer before its locals go
  // away.
  ASSERT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
