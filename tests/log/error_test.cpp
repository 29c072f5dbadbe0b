/*
 * Checks how failures become a coded error for the front end and a line in the log. Each fixture
 * test points the logger at its own folder, reports or captures a failure, and reads the log file
 * back. The returned error carries the code, while the log line carries the detail, and addresses
 * or secrets from requests must not appear in it.
 */
#include "log/error.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "log/log_fixture.hpp"
#include "log/logger.hpp"
#include "log/loopback.hpp"
#include "net/http_client.hpp"

using namespace quillbox;

namespace {

class ErrorReport : public ::testing::Test {
 protected:
  void SetUp() override { log::init_logger(tmp_.path()); }
  // Flushes first, because lines still held by the logger would not be in the file yet. The text
  // covers the whole test so far, not just the last report.
  std::string log_text() {
    log::flush();
    return quillbox::testing::read_text(tmp_.path() / "Quillbox.log");
  }
  quillbox::testing::TempDir tmp_;
};

// Telemetry is not set up in this process, so none of these can reach the network.
TEST_F(ErrorReport, IsLoggedUnderItsAreaAndAnsweredUnchanged) {
  struct Case {
    std::string code, message, line_end;
  };
  // The code is split at slashes: the first part becomes the area and the second starts the
  // message. A third part is left out of the log, so "abaninja/login-failed/extra" logs
  // "login-failed: m", yet the returned error keeps the full code. Without a slash the message
  // stands alone.
  const std::vector<Case> cases = {
      {"download/write-failed", "disk full", "[quillbox::download][ERROR] write-failed: disk full"},
      {"plain", "only a message", "[quillbox::plain][ERROR] only a message"},
      {"abaninja/login-failed/extra", "m", "[quillbox::abaninja][ERROR] login-failed: m"},
      {"swidoc/token-invalid", "", "[quillbox::swidoc][ERROR] token-invalid: "},
      {"", "no code", "[quillbox::][ERROR] no code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const log::Error e = log::report_error(c.code, c.message);
    EXPECT_EQ(e.code, c.code);
    const auto lines = quillbox::testing::lines_of(log_text());
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    // Without this check a short line would make the subtraction below wrap around and substr
    // throw.
    ASSERT_GE(last.size(), c.line_end.size());
    // Only the end of the line is compared, since it begins with a time stamp that differs on each
    // run.
    EXPECT_EQ(last.substr(last.size() - c.line_end.size()), c.line_end) << last;
    EXPECT_EQ(last.substr(0, 1), "[");
  }
}

TEST_F(ErrorReport, ReachesTheFrontEndAsAnObjectWithOnlyTheCode) {
  const auto j = log::to_json(log::report_error("download/fetch-failed", "HTTP status 500"));
  EXPECT_EQ(j, nlohmann::json({{"code", "download/fetch-failed"}}));
  // Assigning the error straight to a json value goes through the library's conversion hook, which
  // must give the same shape as the explicit call.
  nlohmann::json via_hook = log::Error{"shared/network-issues"};
  EXPECT_EQ(via_hook.dump(), R"({"code":"shared/network-issues"})");
}

// Inserting into the set fails for a duplicate. A new code changes the expected count below, and a
// new area must be added to the list of accepted ones.
TEST_F(ErrorReport, CatalogueHoldsEveryCodeOnce) {
  std::set<std::string_view> seen;
  for (auto code : log::codes::all) {
    EXPECT_TRUE(seen.insert(code).second) << code;
    const auto slash = code.find('/');
    ASSERT_NE(slash, std::string_view::npos) << code;
    const auto area = code.substr(0, slash);
    EXPECT_TRUE(area == "abaninja" || area == "download" || area == "shared" || area == "swidoc") << code;
  }
  EXPECT_EQ(seen.size(), 31u);
}

// A request that never got an answer is given the shared network code in place of the caller's,
// while an error status keeps the caller's code. Both addresses carry a token in the query, so a
// leak of any part of them would show in the log.
TEST_F(ErrorReport, CapturedHttpFailuresGetTheRightCodeAndNoAddress) {
  quillbox::testing::TenantsServer server;
  const std::string refused = quillbox::testing::refused_base_url();
  net::Client client;

  struct Case {
    std::string what;
    std::string url;
    std::string answered;
  };
  const std::vector<Case> cases = {
      {"refused connection", refused + "/api/tenants?token=s3cret&page=2", "shared/network-issues"},
      {"error status", server.base_url() + "/missing?token=s3cret", "abaninja/get-tenants-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // error_for_status turns the 404 answer into an error, so both cases reach capture as
    // failures.
    auto r = log::capture(net::error_for_status(client.get(c.url)), "abaninja/get-tenants-failed");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.answered);
    const std::string text = log_text();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("http://"), std::string::npos) << text;
    EXPECT_EQ(text.find("/missing"), std::string::npos) << text;
    EXPECT_EQ(text.find("/api/tenants"), std::string::npos) << text;
  }
  // The request-kind failure is logged under the shared area; the status alone for a status.
  const std::string text = log_text();
  EXPECT_NE(text.find("[quillbox::shared][ERROR] network-issues: "), std::string::npos) << text;
  EXPECT_NE(text.find("[quillbox::abaninja][ERROR] get-tenants-failed: HTTP status 404"), std::string::npos) << text;
}

// The request itself succeeds with status 200, so capture lets the response through. The failure
// comes later, from the parser, and is reported through capture_error with the exception's own
// text.
TEST_F(ErrorReport, ABodyThatIsNotJsonKeepsTheCallersCode) {
  quillbox::testing::TenantsServer server;
  net::Client client;
  auto fetched = log::capture(client.get(server.base_url() + "/tenants"), "abaninja/get-tenants-failed");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().code;
  EXPECT_EQ(fetched->status, 200);
  auto parse = [&]() -> std::expected<nlohmann::json, log::Error> {
    try {
      return nlohmann::json::parse(fetched->body);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(log::capture_error("abaninja/get-tenants-failed", e));
    }
  };
  auto parsed = parse();
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().code, "abaninja/get-tenants-failed");
  EXPECT_NE(log_text().find("[quillbox::abaninja][ERROR] get-tenants-failed: [json.exception.parse_error"),
            std::string::npos);
}

// Covers capture for a result with a value and for one without. The failing one takes the caller's
// code for the answer and the system's error text for the log.
TEST_F(ErrorReport, SuccessPassesThroughCaptureUntouched) {
  std::expected<int, std::error_code> ok = 42;
  auto r = log::capture(std::move(ok), "download/write-failed");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  std::expected<void, std::error_code> failed = std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  auto v = log::capture(std::move(failed), "download/write-failed");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().code, "download/write-failed");
  EXPECT_NE(log_text().find("write-failed: No space left on device"), std::string::npos);
}

TEST_F(ErrorReport, AnUnexpectedStatusIsReportedWithTheStatusAlone) {
  net::Response r;
  r.status = 302;
  r.url = "https://login.example.test/authorize?state=s3cret";
  r.headers = {{"Set-Cookie", "session=abc"}, {"Location", "https://x.example.test/?code=c0de"}};
  r.body = "<html>redirect</html>";
  const log::Error e = log::capture_error("abaninja/login-failed", r);
  EXPECT_EQ(e.code, "abaninja/login-failed");
  const auto lines = quillbox::testing::lines_of(log_text());
  ASSERT_FALSE(lines.empty());
  // The line must end right after the number, which proves that address, headers and body were not
  // appended to it.
  EXPECT_TRUE(lines.back().ends_with("[quillbox::abaninja][ERROR] login-failed: HTTP status 302")) << lines.back();
}

// The address is both in its own field and inside the message, so leaving out the field is not
// enough: it must be cut from the message while the reason stays readable.
TEST(DebugText, AnHttpErrorNeverShowsItsAddress) {
  net::HttpError e;
  e.kind = net::ErrorKind::Body;
  e.url = "https://api.example.test/v2/tenants?secret=1";
  e.message = "connection reset while reading https://api.example.test/v2/tenants?secret=1";
  const std::string t = log::debug_text(e);
  EXPECT_EQ(t.find("example.test"), std::string::npos) << t;
  EXPECT_EQ(t.find("secret"), std::string::npos) << t;
  EXPECT_NE(t.find("connection reset"), std::string::npos) << t;
}

}  // namespace
