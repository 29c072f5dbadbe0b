#include <cstdlib>

#include "engine_fixture.hpp"
#include "download/process/persistence.hpp"
#include "log/posthog/posthog.hpp"
#include "support/standin_analytics.hpp"

namespace quillbox::download::testing {
namespace {

using quillbox::testing::StandinAnalytics;

// Settings are read once per process: the analytics and accounting addresses are set
// before any test runs, and telemetry is started once.
StandinAnalytics* analytics = nullptr;

class TelemetryEnvironment : public ::testing::Environment {
 public:
  // The address must be in the environment before setup_posthog runs, because settings read once
  // would miss a later change. The server is not deleted, so late events still find it.
  void SetUp() override {
    analytics = new StandinAnalytics();
    setenv("QUILLBOX_POSTHOG_URL", analytics->base_url().c_str(), 1);
    StandinAccounting::process_instance();
    log::posthog::setup_posthog();
  }
};
// Registered while globals are initialised, before main can run the tests; googletest takes
// ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new TelemetryEnvironment);

std::vector<json> events_named(const std::string& name, std::uint32_t id) {
  std::vector<json> out;
  // Posts that are not JSON objects are passed over, since looking up a key in an array or a
  // number throws.
  for (auto& p : analytics->posts())
    if (p.json.is_object() && p.json["event"] == name && p.json["properties"]["Download ID"] == id)
      out.push_back(p.json["properties"]);
  return out;
}

// Waits up to 200 times 50 ms, about ten seconds. The next post may belong to another event or
// download, so the whole list is searched again after each wake-up.
bool wait_event(const std::string& name, std::uint32_t id) {
  for (int i = 0; i < 200; ++i) {
    if (!events_named(name, id).empty()) return true;
    analytics->wait_for_count(analytics->count() + 1, std::chrono::milliseconds(50));
  }
  return false;
}

// Events of every test reach the one analytics stand-in: each test's ids start elsewhere.
struct Telemetry : EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    // SQLite gives an AUTOINCREMENT table the id after seq: the first test's downloads start at
    // 1001, the second's at 2001.
    static int next = 0;
    next += 1000;
    ASSERT_TRUE(pool->execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('downloads', ?)", {next}));
  }
};

TEST_F(Telemetry, ADownloadReportsItsStartAndItsEndCounts) {
  sign_in();
  seed_receipts(3);
  pdf.set(receipt_path(2), PdfAnswer{404, 10, std::nullopt, std::nullopt, {}, std::nullopt});
  auto c = download_config(domain::SwidocMode::_10);
  c.language = domain::Language::Italian;
  auto id = start(c);
  wait_done(id);
  ASSERT_TRUE(wait_event("Download Started", id));
  auto started = events_named("Download Started", id)[0];
  EXPECT_EQ(started["swiDoc"], 10);
  EXPECT_EQ(started["Language"], "it");
  EXPECT_EQ(started["Range From"], "2024-01-01");
  ASSERT_TRUE(wait_event("Download Ended", id));
  auto ended = events_named("Download Ended", id)[0];
  EXPECT_EQ(ended["Document Count"], 3);
  EXPECT_EQ(ended["Error Count"], 3) << "no archive token: every document fails, 403 or not";
}

TEST_F(Telemetry, NoEndIsReportedWhenClosingTheRowFails) {
  sign_in();
  seed_receipts(1);
  // Updates that set state 1 pass and those setting another state abort, so the row stays Running
  // without an end time.
  ASSERT_TRUE(pool->execute("CREATE TRIGGER keep_running BEFORE UPDATE OF state ON downloads WHEN NEW.state != 1 "
                            "BEGIN SELECT RAISE(ABORT, 'read-only'); END",
                            {}));
  app.states().get<DownloadStateMutex>().lock()->history_retry = kShortRetry;
  auto failing = start(download_config());
  auto done = wait_done(failing);
  EXPECT_EQ(done["state"], 3) << "the page still learns that the download ended, and that it failed";
  EXPECT_EQ(done["code"], "download/sqlite-failed");
  EXPECT_EQ(download_row(failing)["state"], 1);
  EXPECT_TRUE(download_row(failing)["ended_at"].is_null());

  ASSERT_TRUE(pool->execute("DROP TRIGGER keep_running", {}));
  // Absence cannot be waited for. A later download's end event must arrive first, by which time
  // one for the failing download would have had its chance.
  auto later = start(download_config());
  wait_done(later);
  ASSERT_TRUE(wait_event("Download Ended", later));
  EXPECT_TRUE(events_named("Download Ended", failing).empty());
}

}  // namespace
}  // namespace quillbox::download::testing
