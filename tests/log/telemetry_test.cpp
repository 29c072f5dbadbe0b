#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "log/child_process.hpp"
#include "log/error.hpp"
#include "log/log_fixture.hpp"
#include "log/logger.hpp"
#include "log/loopback.hpp"
#include "log/posthog/posthog.hpp"
#include "net/http_client.hpp"
#include "support/standin_analytics.hpp"
#include "support/test_app.hpp"
#include "update/update_relaunch.hpp"

using namespace quillbox;
using quillbox::testing::ChildProcess;
using quillbox::testing::StandinAnalytics;

namespace {

using namespace std::chrono_literals;

// Reaches the child through QUILLBOX_POSTHOG_KEY and is expected back unchanged as api_key in each
// post.
constexpr const char* kKey = "phc_test_project_key_for_the_loopback_stand_in";

// Tenant and destination are filled in although the exact key list expected for download events
// has no place for them, so sending either as a property would fail the order check.
domain::DownloadConfig config(domain::SwidocMode mode, domain::Language language) {
  domain::DownloadConfig c;
  c.language = language;
  c.tenant_id = "t-1";
  c.tenant_name = "Acme";
  c.range_from = domain::Date{std::chrono::year(2024), std::chrono::January, std::chrono::day(1)};
  c.range_to = domain::Date{std::chrono::year(2024), std::chrono::December, std::chrono::day(31)};
  c.destination = "/tmp/archive";
  c.swidoc = mode;
  return c;
}

// ---- what the child copies of this binary do ---------------------------------------------

void scenario_events() {
  log::report_error("download/write-failed", "before setup");  // nothing is sent for this one
  log::posthog::setup_posthog();
  // The parent expects these as swiDoc 10 with "it" and, for the restart below, swiDoc 255 with
  // "de".
  log::posthog::send_download_started(7, config(domain::SwidocMode::_10, domain::Language::Italian));
  log::posthog::send_download_restarted(8, config(domain::SwidocMode::Unlimited, domain::Language::German));
  // After the download id come the document, success, error and warning counts, in that order;
  // four different numbers make a mix-up visible.
  log::posthog::send_download_ended(7, 12, 10, 2, 1);
  net::Client client;
  // The address carries a path and a token so that the parent can check that neither is posted. A
  // refused connection is expected to be reported as shared/network-issues, not under the code
  // passed here.
  auto r = log::capture(client.get(quillbox::testing::refused_base_url() + "/v2/tenants?token=s3cret"),
                        "abaninja/get-tenants-failed");
  quillbox::testing::child_marker("captured ", r ? "" : r.error().code);
  // The byte FF cannot occur in valid UTF-8, so the text has to be repaired before it can go into
  // JSON.
  log::report_error("download/write-failed", "disk full \xff");  // an OS text in a broken encoding
  try {
    log::posthog::setup_posthog();
    // Reached when the second setup does not throw; the parent compares the marker with the
    // exception text and fails on this word.
    quillbox::testing::child_marker("second ", "accepted");
  } catch (const std::logic_error& e) {
    quillbox::testing::child_marker("second ", e.what());
  }
}

// Setup sends Application Opened first, so this makes 201 events in all. The parent relies on the
// marker arriving, which shows that the calls returned, and not on the milliseconds in it.
void scenario_flood() {
  log::posthog::setup_posthog();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) log::posthog::send_custom_event("Flood", {{"i", i}});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  quillbox::testing::child_marker("returned ", std::to_string(took.count()));
}

// Measures from the call of update_relaunch to the exception that the test application's restart
// throws, which covers the pause before the restart. Setup has to come first so that there is a
// sender for the update event.
void scenario_update() {
  log::posthog::setup_posthog();
  quillbox::testing::TempDir tmp;
  quillbox::testing::TestApp app(tmp.path());
  const auto start = std::chrono::steady_clock::now();
  try {
    update::update_relaunch(app, "", "");
  } catch (const std::runtime_error&) {
    // the test application's restart
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  quillbox::testing::child_marker("restarted ", std::to_string(took.count()));
}

// Entry point of the children. In an ordinary run there is no scenario and the test skips itself;
// in a child, the logger is set up before the scenario so that its log lines land in the parent's
// folder.
TEST(TelemetryChild, Run) {
  auto scenario = quillbox::testing::child_scenario();
  if (!scenario) GTEST_SKIP() << "runs only as a child of the telemetry tests";
  log::init_logger(std::getenv("QB_LOG_DIR"));
  // The names must match those given to launch; an unknown one would do nothing and still report
  // done.
  if (*scenario == "events") scenario_events();
  if (*scenario == "opened") log::posthog::setup_posthog();
  if (*scenario == "flood") scenario_flood();
  if (*scenario == "update") scenario_update();
  // Says that the calls were made, not that their events were posted. The parent goes on waiting
  // for the posts before it finishes the child.
  quillbox::testing::child_marker("done");
  quillbox::testing::child_wait_and_exit();
}

// ---- the parent side ------------------------------------------------------------------------

class Telemetry : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> launch(const std::string& scenario) {
    return std::make_unique<ChildProcess>(
        scenario, std::map<std::string, std::string>{{"QUILLBOX_POSTHOG_URL", standin_.base_url()},
                                                     {"QUILLBOX_POSTHOG_KEY", kKey},
                                                     {"QB_LOG_DIR", logs_.path().string()}});
  }
  // Reads the file anew at each call, so it can be polled while the child is still writing.
  std::string log_text() { return quillbox::testing::read_text(logs_.path() / "Quillbox.log"); }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  // Google Test builds a new fixture for each test, so post counts and the log start empty.
  StandinAnalytics standin_;
  quillbox::testing::TempDir logs_;
};

// Version 4 shows as the 4 that opens the third group, the variant as 8, 9, a or b at the start of
// the fourth.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST_F(Telemetry, EventsCarryTheAgreedBodyAndProperties) {
  // Set before the launch because the child posts its first event during setup.
  standin_.set_status(500);  // an error answer is not worth a warning
  auto child = launch("events");
  EXPECT_EQ(child->wait_marker("captured "), "shared/network-issues");
  EXPECT_EQ(child->wait_marker("second "), "PostHog sender is alread set") << "a second setup is refused";
  ASSERT_TRUE(child->wait_marker("done").has_value());
  // One Application Opened from setup, three download events and two exceptions make six.
  ASSERT_TRUE(standin_.wait_for_count(6));
  EXPECT_FALSE(standin_.wait_for_count(7, 300ms)) << "the error reported before setup must not be sent";
  const auto posts = standin_.posts();

  std::vector<std::string> names;
  for (const auto& p : posts) {
    SCOPED_TRACE(p.body);
    EXPECT_EQ(p.path, "/i/v0/e/");
    EXPECT_EQ(p.content_type, "application/json");
    // ordered_json keeps the keys as they stand in the text; the plain json type would sort them
    // and hide their order.
    const auto body = nlohmann::ordered_json::parse(p.body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"api_key", "event", "$distinct_id", "properties", "timestamp"}));
    EXPECT_EQ(body["api_key"], kKey);
    EXPECT_TRUE(body["timestamp"].is_null());
    EXPECT_EQ(body["$distinct_id"], posts[0].json["$distinct_id"]) << "one id per launch";
    const auto& props = body["properties"];
    EXPECT_EQ(props["$app_name"], "Quillbox");
    EXPECT_EQ(props["$app_version"], "2.0.23");
    EXPECT_TRUE(props["$lib"].is_string());
    EXPECT_TRUE(props["$lib_version"].is_string());
    EXPECT_TRUE(props["$lib_version__major"].is_number());
    EXPECT_TRUE(props["$lib_version__minor"].is_number());
    EXPECT_TRUE(props["$lib_version__patch"].is_number());
    names.push_back(body["event"]);
  }
  // This order also fixes the indexes used below: posts[1] is the start, posts[3] the end,
  // posts[4] the captured error.
  EXPECT_EQ(names, (std::vector<std::string>{"Application Opened", "Download Started", "Download Restarted",
                                             "Download Ended", "$exception", "$exception"}));
  EXPECT_TRUE(std::regex_match(posts[0].json["$distinct_id"].get<std::string>(), kUuidV4));

  const auto started = posts[1].json["properties"];
  EXPECT_EQ(started["Download ID"], 7);
  EXPECT_EQ(started["Range From"], "2024-01-01");
  EXPECT_EQ(started["Range To"], "2024-12-31");
  EXPECT_EQ(started["swiDoc"], 10);
  EXPECT_EQ(started["Language"], "it");
  const auto restarted = posts[2].json["properties"];
  EXPECT_EQ(restarted["Download ID"], 8);
  EXPECT_EQ(restarted["swiDoc"], 255);
  EXPECT_EQ(restarted["Language"], "de");
  const auto ended = posts[3].json["properties"];
  EXPECT_EQ(ended["Download ID"], 7);
  EXPECT_EQ(ended["Document Count"], 12);
  EXPECT_EQ(ended["Success Count"], 10);
  EXPECT_EQ(ended["Error Count"], 2);
  EXPECT_EQ(ended["Warning Count"], 1);

  const auto captured = posts[4].json["properties"];
  EXPECT_EQ(captured["$exception_level"], "error");
  // Stops the test here if the list is empty, since the next line takes element 0.
  ASSERT_EQ(captured["$exception_list"].size(), 1u);
  const auto& ex = captured["$exception_list"][0];
  EXPECT_EQ(ex["type"], "shared/network-issues");
  EXPECT_EQ(ex["mechanism"], nlohmann::json({{"handled", true}, {"synthetic", false}}));
  // The byte FF arrives as EF BF BD, the UTF-8 form of the replacement character.
  EXPECT_EQ(posts[5].json["properties"]["$exception_list"][0]["value"], "disk full \xEF\xBF\xBD")
      << "a message that is not valid UTF-8 is still sent";
  EXPECT_EQ(posts[5].json["properties"]["$exception_list"][0]["type"], "download/write-failed");

  // Properties go out in the order they were inserted: common ones, the event's own, the client's.
  const auto keys_of = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    return keys;
  };
  const std::vector<std::string> lib{"$lib", "$lib_version", "$lib_version__major", "$lib_version__minor",
                                     "$lib_version__patch"};
  // Takes its list by value and wraps it: two common keys in front, five library keys behind. An
  // empty list gives 7 keys, the five download keys give 12.
  const auto with_common = [&](std::vector<std::string> own) {
    own.insert(own.begin(), {"$app_name", "$app_version"});
    own.insert(own.end(), lib.begin(), lib.end());
    return own;
  };
  const auto download = with_common({"Download ID", "Range From", "Range To", "swiDoc", "Language"});
  const std::vector<std::vector<std::string>> order{
      with_common({}),
      download,
      download,
      with_common({"Download ID", "Document Count", "Success Count", "Error Count", "Warning Count"}),
      with_common({"$exception_level", "$exception_list"}),
  };
  // Walks the five entries of order; the sixth post is a second $exception of the same kind as the
  // fifth.
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto body = nlohmann::ordered_json::parse(posts[i].body);
    EXPECT_EQ(keys_of(body["properties"]), order[i]) << posts[i].body;
  }
  const auto exception = nlohmann::ordered_json::parse(posts[4].body)["properties"]["$exception_list"][0];
  EXPECT_EQ(keys_of(exception), (std::vector<std::string>{"type", "value", "mechanism"}));
  EXPECT_EQ(keys_of(exception["mechanism"]), (std::vector<std::string>{"handled", "synthetic"}));

  for (const auto& p : posts) {
    EXPECT_EQ(p.body.find("uuid"), std::string::npos);
    EXPECT_EQ(p.body.find("s3cret"), std::string::npos) << p.body;
    EXPECT_EQ(p.body.find("/v2/tenants"), std::string::npos) << p.body;
  }

  // The child is finished before its log is read, so the checks for missing text cover all it
  // wrote.
  EXPECT_EQ(child->finish(), 0);
  const std::string text = log_text();
  EXPECT_NE(text.find("write-failed: before setup"), std::string::npos) << "still logged before setup";
  EXPECT_EQ(text.find("Sending PostHog event failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST_F(Telemetry, EveryLaunchSendsUnderANewId) {
  std::set<std::string> ids;
  for (int launch_no = 0; launch_no < 2; ++launch_no) {
    auto child = launch("opened");
    ASSERT_TRUE(child->wait_marker("done").has_value());
    // Posts of both children add up at one server: 1 after the first launch, 2 after the second.
    ASSERT_TRUE(standin_.wait_for_count(static_cast<std::size_t>(launch_no) + 1));
    EXPECT_EQ(child->finish(), 0);
  }
  for (const auto& p : standin_.posts()) {
    EXPECT_EQ(p.json["event"], "Application Opened");
    ids.insert(p.json["$distinct_id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(Telemetry, CallersNeverWaitForABlockedNetworkAndNoEventIsLost) {
  standin_.hold();  // the first post hangs until released
  auto child = launch("flood");
  ASSERT_TRUE(child->wait_marker("returned ").has_value());
  // Zero is possible as well, when the sender has not yet reached the server by the time the
  // marker arrives.
  EXPECT_LE(standin_.count(), 1u) << "all 200 callers returned while the first post was still unanswered";
  standin_.release();
  ASSERT_TRUE(standin_.wait_for_count(201, 60s));
  const auto posts = standin_.posts();
  // Must hold before the loop, which indexes up to posts[200].
  ASSERT_EQ(posts.size(), 201u);
  EXPECT_EQ(posts[0].json["event"], "Application Opened");
  // Application Opened takes index 0, so flood event i sits at i + 1.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(posts[static_cast<std::size_t>(i) + 1].json["event"], "Flood");
    EXPECT_EQ(posts[static_cast<std::size_t>(i) + 1].json["properties"]["i"], i) << "posted in queue order";
  }
  EXPECT_EQ(child->finish(), 0);
}

TEST_F(Telemetry, AnUnreachableEndpointCostsOneWarningPerEvent) {
  standin_.make_unreachable();
  auto child = launch("flood");
  ASSERT_TRUE(child->wait_marker("returned ").has_value());
  const std::string needle = "[quill_box_lib::log::posthog][WARN] Sending PostHog event failed ";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // No post can arrive to wait for, so the log itself is polled until it holds 201 warnings or a
  // minute has passed.
  while (count_of(log_text(), needle) < 201 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(child->finish(), 0);
  const std::string text = log_text();
  // Counted again after the child has finished, so a second warning for the same event would show
  // as well.
  EXPECT_EQ(count_of(text, needle), 201u) << "Application Opened and the 200 flood events";
  EXPECT_EQ(text.find("http://"), std::string::npos);
  EXPECT_EQ(text.find("/i/v0/e/"), std::string::npos);
}

TEST_F(Telemetry, UpdateRelaunchSendsTheVersionsWaitsAndRestarts) {
  auto child = launch("update");
  auto took = child->wait_marker("restarted ", 30s);
  ASSERT_TRUE(took.has_value());
  // The 100 ms below the full pause leave room for timer and rounding differences.
  EXPECT_GE(std::stol(*took), 2900) << "the restart comes after a pause of 3 seconds";
  // The two are Application Opened from setup and the update event.
  EXPECT_TRUE(standin_.wait_for_count(2, 5s)) << "the event went out during the pause";
  const auto posts = standin_.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].json["event"], "Application Updated");
  EXPECT_EQ(posts[1].json["properties"]["New Version"], "");
  EXPECT_EQ(posts[1].json["properties"]["Old Version"], "");
  EXPECT_EQ(child->finish(), 0);
}

}  // namespace
