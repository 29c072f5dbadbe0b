#include "download/process/persistence.hpp"

#include <fmt/format.h>

#include "history_fixture.hpp"

namespace quillbox::download::testing {
namespace {

struct Persistence : HistoryFixture {
  DownloadPersistence start() {
    auto p = DownloadPersistence::create(app, config());
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
  }
  json download_row(std::uint32_t id) {
    auto r = rows("SELECT * FROM downloads WHERE id = ?", {id});
    return r.empty() ? json() : r[0];
  }
};

TEST_F(Persistence, ANewDownloadRowIsRunningAndReadsBackAsTheSameConfiguration) {
  auto p = start();
  json row = download_row(p.download_id());
  EXPECT_EQ(row["state"], 1);
  EXPECT_TRUE(row["ended_at"].is_null());
  EXPECT_TRUE(is_rfc3339_utc(row["started_at"])) << row["started_at"];

  auto restored = DownloadPersistence::restore(app, p.download_id());
  ASSERT_TRUE(restored.has_value());
  const auto& c = restored->second;
  auto want = config();
  EXPECT_EQ(c.tenant_id, want.tenant_id);
  EXPECT_EQ(c.tenant_name, want.tenant_name);
  EXPECT_EQ(c.range_from, want.range_from);
  EXPECT_EQ(c.range_to, want.range_to);
  EXPECT_EQ(c.destination, want.destination);
  EXPECT_EQ(c.language, want.language);
  EXPECT_EQ(c.swidoc, want.swidoc);
  EXPECT_EQ(restored->first.status_snapshot(), DownloadStatus{}) << "a retried run counts from zero";

  auto missing = DownloadPersistence::restore(app, p.download_id() + 7);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "download/sqlite-failed");
}

TEST_F(Persistence, ThousandsOfDocumentsAreStoredPendingWithTheirFields) {
  auto p = start();
  ASSERT_TRUE(p.insert_documents(documents(1201)).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 0", {p.download_id()}), 1201);
  auto s = p.status_snapshot();
  EXPECT_EQ(s.total, 1201u);
  EXPECT_EQ(s.pending, 1201u);

  auto r = rows("SELECT * FROM documents WHERE uuid = ?", {document(4).uuid});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["remote_id"], "1004");
  EXPECT_EQ(r[0]["kind"], 1);
  EXPECT_EQ(r[0]["date"], "2024-03-05");
  EXPECT_EQ(r[0]["receiver"], "Muster AG");
  EXPECT_DOUBLE_EQ(r[0]["amount"].get<double>(), 12.5);
  EXPECT_TRUE(rows("SELECT * FROM documents WHERE uuid = ?", {document(3).uuid})[0]["currency"].is_null());

  auto back = p.recover_documents();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 1201u);
  EXPECT_EQ(p.status_snapshot().total, 2402u) << "recovering adds what it read back";
}

TEST_F(Persistence, AFailingChunkKeepsTheChunksBeforeItAndCountsAll) {
  // A trigger aborts any statement that would take the download past `limit` rows; which
  // rows stay shows where the 500-row statements begin and end.
  // (trigger limit, rows kept): a limit inside the second chunk keeps only the first, which
  // pins the chunk at 500 rows (a smaller chunk that divides 500 would keep more).
  for (auto [limit, kept] : {std::pair{500, 500}, std::pair{750, 500}, std::pair{1000, 1000}}) {
    auto p = start();
    ASSERT_TRUE(pool->execute(fmt::format("CREATE TRIGGER stop_at BEFORE INSERT ON documents WHEN (SELECT count(*) "
                                          "FROM documents WHERE download_id = NEW.download_id) >= {} BEGIN SELECT "
                                          "RAISE(ABORT, 'disk full'); END",
                                          limit),
                              {}));
    auto r = p.insert_documents(documents(1201, limit * 10));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "download/sqlite-failed");
    EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ?", {p.download_id()}), kept) << limit;
    EXPECT_EQ(p.status_snapshot().total, 1201u);
    EXPECT_EQ(p.status_snapshot().pending, 1201u);
    ASSERT_TRUE(pool->execute("DROP TRIGGER stop_at", {}));
  }
}

TEST_F(Persistence, TheEndStateFollowsTheErrorMessagesOfTheRun) {
  enum Step { Fail, Succeed, Warn };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool cancelled;
    int state;
  } cases[] = {
      {"every document failed", {Fail, Fail}, false, 3},
      {"only warnings", {Warn, Succeed, Succeed}, false, 2},
      {"cancelled although all done", {Succeed, Succeed}, true, 4},
      {"one failure among successes", {Succeed, Fail, Succeed}, false, 3},
      {"nothing to do", {}, false, 2},
  };
  int first = 0;
  for (const auto& c : cases) {
    auto p = start();
    auto docs = documents(static_cast<int>(c.steps.size()), first);
    first += 10;
    ASSERT_TRUE(p.insert_documents(docs).has_value());
    for (std::size_t i = 0; i < docs.size(); ++i) {
      p.start_document(docs[i]);
      switch (c.steps[i]) {
        case Fail:
          p.insert_message(docs[i], Severity::Error, "download/fetch-failed");
          p.end_document(docs[i], State::Failed);
          break;
        case Warn:
          p.insert_message(docs[i], Severity::Warning, "download/file-overwritten");
          [[fallthrough]];
        case Succeed:
          p.end_document(docs[i], State::Done);
          break;
      }
    }
    ASSERT_TRUE(p.end_download(c.cancelled).has_value()) << c.what;
    json row = download_row(p.download_id());
    EXPECT_EQ(row["state"], c.state) << c.what;
    EXPECT_TRUE(is_rfc3339_utc(row["ended_at"])) << c.what;
    auto done = app.events_named("download_done");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back().payload["downloadId"], p.download_id()) << c.what;
    EXPECT_EQ(done.back().payload["state"], c.state) << c.what;
    EXPECT_TRUE(done.back().payload.contains("code") && done.back().payload["code"].is_null()) << c.what;
  }
}

TEST_F(Persistence, AFailedPreparationEndsTheDownloadWithItsCode) {
  auto p = start();
  p.fail_download("abaninja/get-invoices-failed");
  EXPECT_EQ(download_row(p.download_id())["state"], 3);
  auto done = app.events_named("download_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["code"], "abaninja/get-invoices-failed");
  EXPECT_EQ(done[0].payload["status"]["total"], 0);
}

TEST_F(Persistence, EventsCarryTheCountersAfterEachChangeInOrder) {
  auto p = start();
  auto docs = documents(2);
  ASSERT_TRUE(p.insert_documents(docs).has_value());
  p.start_document(docs[1]);
  p.insert_message(docs[1], Severity::Warning, "download/file-overwritten");
  p.end_document(docs[1], State::Done);
  p.start_document(docs[0]);
  p.insert_message(docs[0], Severity::Error, "download/write-failed");
  p.end_document(docs[0], State::Failed);
  ASSERT_TRUE(p.end_download(false).has_value());

  auto events = download_events(app);
  std::vector<std::string> names;
  for (auto& e : events) names.push_back(e.event);
  EXPECT_EQ(names, (std::vector<std::string>{"download_status", "download_message", "download_status",
                                             "download_status", "download_message", "download_status",
                                             "download_done"}));
  auto st = [&](std::size_t i) { return events[i].payload["status"]; };
  // Ordered comparisons: the payload keys go out in this order.
  using ordered = nlohmann::ordered_json;
  EXPECT_EQ(st(0), (ordered{{"total", 2}, {"pending", 1}, {"running", 1}, {"failed", 0}, {"done", 0}, {"warnings", 0},
                         {"errors", 0}}));
  EXPECT_EQ(events[0].payload["documentUuid"], docs[1].uuid);
  EXPECT_EQ(events[0].payload["state"], 1);
  EXPECT_EQ(events[1].payload, (ordered{{"downloadId", p.download_id()},
                                     {"documentUuid", docs[1].uuid},
                                     {"severity", 1},
                                     {"code", "download/file-overwritten"}}));
  EXPECT_EQ(st(2)["done"], 1);
  EXPECT_EQ(st(2)["warnings"], 1);
  EXPECT_EQ(st(5)["failed"], 1);
  EXPECT_EQ(st(5)["errors"], 1);
  EXPECT_EQ(st(5)["running"], 0);
  EXPECT_EQ(events[6].payload["state"], 3);

  auto msgs = rows("SELECT * FROM messages WHERE download_id = ? ORDER BY id", {p.download_id()});
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["document_uuid"], docs[1].uuid);
  EXPECT_EQ(msgs[1]["severity"], 2);
  EXPECT_EQ(msgs[1]["code"], "download/write-failed");
  EXPECT_TRUE(msgs[1]["data"].is_null());
  EXPECT_TRUE(is_rfc3339_utc(msgs[1]["instant"]));
  auto doc = rows("SELECT * FROM documents WHERE uuid = ?", {docs[0].uuid})[0];
  EXPECT_EQ(doc["state"], 3);
  EXPECT_TRUE(is_rfc3339_utc(doc["started_at"]));
  EXPECT_TRUE(is_rfc3339_utc(doc["ended_at"]));
}

}  // namespace
}  // namespace quillbox::download::testing
