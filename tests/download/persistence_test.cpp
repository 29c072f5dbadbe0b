/*
 * Drives DownloadPersistence without any fetching and checks that the history rows, the counters
 * and the page events agree. The calls follow the life of a download: create or restore,
 * insert_documents, then start_document, messages and end_document per document, and finally
 * end_download or fail_download. Refused writes are produced by triggers that abort chosen
 * statements or by a HeldLock on the database file. Closing writes refused this way are kept and
 * tried again, so several tests look at the rows both during the refusal and after it.
 */
#include "download/process/persistence.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "domain/naming.hpp"
#include "download/process/temp_file.hpp"

#include "history_fixture.hpp"

namespace quillbox::download::testing {
namespace {

struct Persistence : HistoryFixture {
  RetryTimes retry;  // the program's unless a test shortens it
  // Creates a download of the sample configuration, whose row is in state Running from then on.
  // The retry times are handed over here, so a test must change them before this call.
  DownloadPersistence start() {
    auto p = DownloadPersistence::create(app, config(), retry);
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
  }
  // A download with short retry times whose documents are all taken, in a history that
  // refuses its end Done while one of them is not Done: what it must never hold.
  DownloadPersistence taken(const std::vector<domain::Document>& docs) {
    // Set before start(), which passes the times on; a later change would not reach this download.
    retry = kShortRetry;
    // The update to state 2 is aborted while one document is, say, still 1. Ending as 3 or 4
    // passes, so the trigger guards only the claim that everything is done.
    EXPECT_TRUE(pool->execute("CREATE TRIGGER IF NOT EXISTS done_needs_documents BEFORE UPDATE OF state ON downloads "
                              "WHEN NEW.state = 2 AND EXISTS (SELECT 1 FROM documents WHERE download_id = NEW.id AND "
                              "state != 2) BEGIN SELECT RAISE(ABORT, 'a document of it is not done'); END",
                              {}));
    auto p = start();
    EXPECT_TRUE(p.insert_documents(docs).has_value());
    for (const auto& d : docs) p.start_document(d);
    return p;
  }
  // A missing row gives a null value. Indexing it gives null again, so a comparison fails plainly
  // and polling can go on.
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

  // Answers a pair: the persistence to go on with, and the configuration rebuilt from the row.
  // Each field is compared on its own, so a column lost on the way is named.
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

  // No download has this id. The answer must be an error, not a configuration filled with
  // defaults.
  auto missing = DownloadPersistence::restore(app, p.download_id() + 7);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "download/sqlite-failed");
}

TEST_F(Persistence, ThousandsOfDocumentsAreStoredPendingWithTheirFields) {
  auto p = start();
  // 1201 documents need three statements of 500, 500 and 201 rows, so full chunks and a partial
  // last one are both covered.
  ASSERT_TRUE(p.insert_documents(documents(1201)).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 0", {p.download_id()}), 1201);
  auto s = p.status_snapshot();
  EXPECT_EQ(s.total, 1201u);
  EXPECT_EQ(s.pending, 1201u);

  // Document 4 has an even number and so carries receiver, amount and currency. The odd document 3
  // below must read back NULL, not an empty text.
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
  // The counters already held 1201 from the insert, and reading the rows back adds 1201 more. A
  // restored download starts from zero, so there the same addition gives the right total.
  EXPECT_EQ(p.status_snapshot().total, 2402u) << "recovering adds what it read back";
}

TEST_F(Persistence, DocumentsAreStoredFiveHundredToAStatement) {
  // Inside a trigger, changes() is the row count of the statement before the current one, so
  // the rows of each chunk record the size of the chunk before them.
  ASSERT_TRUE(pool->execute("CREATE TABLE seen (uuid TEXT, before INT)", {}));
  // Fires before each inserted row and notes its uuid with the size of the previous statement,
  // which makes the chunk borders visible from SQL.
  ASSERT_TRUE(pool->execute("CREATE TRIGGER log_chunks BEFORE INSERT ON documents BEGIN INSERT INTO seen VALUES "
                            "(NEW.uuid, changes()); END",
                            {}));
  auto p = start();
  auto docs = documents(1201);
  ASSERT_TRUE(p.insert_documents(docs).has_value());
  auto before = [&](int i) { return rows("SELECT before FROM seen WHERE uuid = ?", {docs[i].uuid})[0]["before"]; };
  // Rows 500 to 999 follow the first chunk and rows 1000 to 1200 the second, so both groups record
  // 500. Checking the first and last row of each group pins the borders.
  EXPECT_EQ(before(500), 500);
  EXPECT_EQ(before(999), 500);
  EXPECT_EQ(before(1000), 500);
  EXPECT_EQ(before(1200), 500);
  // Rows 0 and 499 saw the same preceding statement, and it was not one of 500 rows.
  EXPECT_EQ(before(0), before(499)) << "the first 500 rows go in one statement";
  EXPECT_NE(before(0), 500) << "the first chunk has no 500-row statement before it";
}

TEST_F(Persistence, AFailingChunkStoresNoneOfTheDocumentsButCountsAll) {
  // A trigger aborts any statement that would take the download past `limit` rows: in the
  // first, second or third chunk. Either every document is stored or none, so a retry can
  // tell a finished preparation from one that must list again.
  for (int limit : {0, 500, 750, 1000}) {
    auto p = start();
    // With a limit of 750 the first chunk and 250 rows of the second go in before the abort. Those
    // 750 must be taken back as well, or a retry would mistake them for a finished listing.
    ASSERT_TRUE(pool->execute(fmt::format("CREATE TRIGGER stop_at BEFORE INSERT ON documents WHEN (SELECT count(*) "
                                          "FROM documents WHERE download_id = NEW.download_id) >= {} BEGIN SELECT "
                                          "RAISE(ABORT, 'disk full'); END",
                                          limit),
                              {}));
    auto r = p.insert_documents(documents(1201, limit * 10));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "download/sqlite-failed");
    EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ?", {p.download_id()}), 0) << limit;
    // The fallback of 99 keeps a failed query from passing as an empty download. The check further
    // down falls back to 0 for the same reason.
    EXPECT_EQ(p.stored_documents().value_or(99), 0u) << limit;
    // The counters take in the listed documents even though none was stored, so the page still
    // learns how many there were.
    EXPECT_EQ(p.status_snapshot().total, 1201u);
    EXPECT_EQ(p.status_snapshot().pending, 1201u);
    // Dropped so that the next download can store its documents and the next round can create a
    // trigger of the same name.
    ASSERT_TRUE(pool->execute("DROP TRIGGER stop_at", {}));
    // The connection that failed is usable again: the next download stores its documents.
    auto next = start();
    ASSERT_TRUE(next.insert_documents(documents(3, limit * 10 + 5000)).has_value()) << limit;
    EXPECT_EQ(next.stored_documents().value_or(0), 3u);
  }
}

TEST_F(Persistence, TheEndStateFollowsTheErrorMessagesOfTheRun) {
  enum Step { Fail, Succeed, Warn };
  // A cancel wins over everything, so two finished documents still end as 4. Otherwise one error
  // message is enough for 3, while warnings leave the end at 2, and so does a download without
  // documents.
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
    // The cases share one database, so each takes its documents from a new block of ten: 0, 10, 20
    // and so on. No uuid comes up twice.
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
          // A warning does not stop the document: it goes on to end as Done.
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
    // The key must be present and null. It is looked for first because reading a missing key would
    // give null as well.
    EXPECT_TRUE(done.back().payload.contains("code") && done.back().payload["code"].is_null()) << c.what;
  }
}

TEST_F(Persistence, AFailedPreparationEndsTheDownloadWithItsCodeKeptAsAMessageOfTheDownload) {
  auto p = start();
  // Ends the download without any document. The code is stored as a message of the download and
  // sent along with the end.
  p.fail_download("abaninja/get-invoices-failed");
  EXPECT_EQ(download_row(p.download_id())["state"], 3);
  auto events = download_events(app);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "download_message");
  // Compared as ordered JSON, so the order of the keys counts too. An empty documentUuid marks a
  // message about the download itself.
  EXPECT_EQ(events[0].payload, (nlohmann::ordered_json{{"downloadId", p.download_id()},
                                                     {"documentUuid", ""},
                                                     {"severity", 2},
                                                     {"code", "abaninja/get-invoices-failed"}}));
  EXPECT_EQ(events[1].event, "download_done");
  EXPECT_EQ(events[1].payload["state"], 3);
  EXPECT_EQ(events[1].payload["code"], "abaninja/get-invoices-failed");
  EXPECT_EQ(events[1].payload["status"], to_json(DownloadStatus{})) << "the reason moves no counter";

  // After a restart the details can still tell why: the message names no document.
  auto msgs = rows("SELECT * FROM messages WHERE download_id = ?", {p.download_id()});
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["document_uuid"], "");
  EXPECT_EQ(msgs[0]["severity"], 2);
  EXPECT_EQ(msgs[0]["code"], "abaninja/get-invoices-failed");
  EXPECT_TRUE(msgs[0]["data"].is_null());
  EXPECT_TRUE(is_rfc3339_utc(msgs[0]["instant"]));
}

TEST_F(Persistence, EventsCarryTheCountersAfterEachChangeInOrder) {
  auto p = start();
  auto docs = documents(2);
  ASSERT_TRUE(p.insert_documents(docs).has_value());
  // The second document is taken first, so the events must carry the uuid of the document at hand
  // and not follow the list order.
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
  // A message sends no status event of its own. Its count shows in the next status: the warning
  // sent at index 1 appears in the counters at index 2.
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
  // The last status has 1 done, 1 failed, 1 warning and 1 error, with nothing running. The error
  // then makes the download end as 3.
  EXPECT_EQ(st(5)["failed"], 1);
  EXPECT_EQ(st(5)["errors"], 1);
  EXPECT_EQ(st(5)["running"], 0);
  EXPECT_EQ(events[6].payload["state"], 3);

  // Sorted by id, the rows come back in the order they were written, so the warning is first and
  // the error second.
  auto msgs = rows("SELECT * FROM messages WHERE download_id = ? ORDER BY id", {p.download_id()});
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["document_uuid"], docs[1].uuid);
  EXPECT_EQ(msgs[1]["severity"], 2);
  EXPECT_EQ(msgs[1]["code"], "download/write-failed");
  EXPECT_TRUE(msgs[1]["data"].is_null());
  EXPECT_TRUE(is_rfc3339_utc(msgs[1]["instant"]));
  auto doc = rows("SELECT * FROM documents WHERE uuid = ?", {docs[0].uuid})[0];
  EXPECT_EQ(doc["state"], 3);
  // Both times must be there for a failed document too, not only for one that is done.
  EXPECT_TRUE(is_rfc3339_utc(doc["started_at"]));
  EXPECT_TRUE(is_rfc3339_utc(doc["ended_at"]));
}

}  // namespace
}  // namespace quillbox::download::testing

namespace quillbox::download::testing {
namespace {

TEST_F(Persistence, AnIdBeyondThirtyTwoBitsIsRefusedAndLeavesNoRow) {
  // SQLite gives an AUTOINCREMENT table the number after the one kept here, so the next id is
  // 4294967295 + 1 = 4294967296, one more than 32 bits can hold.
  ASSERT_TRUE(pool->execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('downloads', ?)",
                            {static_cast<std::int64_t>(UINT32_MAX)}));
  // Tried twice to show that a refused attempt leaves nothing behind that changes the next one or
  // piles up rows.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto p = DownloadPersistence::create(app, config());
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().code, "download/sqlite-failed");
  }
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0) << "no Running row, and none added per attempt";
}

TEST_F(Persistence, AnEndThatCannotBeWrittenAtFirstIsWrittenOnceTheDatabaseAnswers) {
  // Another program holds the database: the closing statements meet a refusal until the test
  // lets go of it, a while after the end was asked for.
  ASSERT_TRUE(pool->execute("CREATE TABLE gate (closed INT)", {}));
  // While this row exists, the triggers below abort each change of state in both tables. Deleting
  // it opens the history again without touching the triggers.
  ASSERT_TRUE(pool->execute("INSERT INTO gate VALUES (1)", {}));
  for (const char* table : {"downloads", "documents"})
    ASSERT_TRUE(pool->execute(fmt::format("CREATE TRIGGER held_{0} BEFORE UPDATE OF state ON {0} WHEN EXISTS (SELECT 1 "
                                          "FROM gate) BEGIN SELECT RAISE(ABORT, 'database is locked'); END",
                                          table),
                              {}));
  auto p = start();
  auto docs = documents(1);
  ASSERT_TRUE(p.insert_documents(docs).has_value());
  // Opens the gate from another thread after 700 ms, because the calls below block while they
  // retry. The program's own retry times are used here and must outlast that delay.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(pool->execute("DELETE FROM gate", {}));
  });
  p.end_document(docs[0], State::Done);
  auto r = p.end_download(false);
  // Joined before the first check that can leave the test: destroying a thread that is still
  // joinable would end the whole process.
  opener.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rows("SELECT state FROM documents WHERE uuid = ?", {docs[0].uuid})[0]["state"], 2);
  json row = download_row(p.download_id());
  EXPECT_EQ(row["state"], 2);
  EXPECT_TRUE(is_rfc3339_utc(row["ended_at"]));
  auto done = app.events_named("download_done");
  // However many attempts the write needed, the page hears of the end once, and only with the
  // state that was written.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["state"], 2) << "the page learns the end the history holds";
  EXPECT_TRUE(done[0].payload["code"].is_null());
}

TEST_F(Persistence, AnEndThatCannotBeWrittenIsAnnouncedWithItsStateNeverAsDoneAndWrittenLater) {
  // The program's retry times would make each refused end wait longer than this test needs.
  retry = kShortRetry;
  ASSERT_TRUE(pool->execute("CREATE TRIGGER keep_running BEFORE UPDATE OF state ON downloads WHEN NEW.state != 1 "
                            "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                            {}));
  // What the page is told may differ from what is written later. An end as Done that cannot be
  // stored is told as 3 and written as 2; a cancel is 4 in both.
  struct Case {
    bool cancelled;
    int told;
    int written;
  } cases[] = {{false, 3, 2}, {true, 4, 4}};
  std::vector<std::uint32_t> ids;
  for (const auto& c : cases) {
    auto p = start();
    // The persistence goes out of scope with each round, so the ids are kept. The later write must
    // happen without that object.
    ids.push_back(p.download_id());
    auto r = p.end_download(c.cancelled);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "download/sqlite-failed");
    // The row still says Running at this point, which is why the event has to carry the error
    // code.
    EXPECT_EQ(download_row(p.download_id())["state"], 1);
    auto done = app.events_named("download_done").back().payload;
    EXPECT_EQ(done["downloadId"], p.download_id());
    EXPECT_EQ(done["state"], c.told) << "never Done while the history could not say so";
    EXPECT_EQ(done["code"], "download/sqlite-failed");
  }
  // Kept and tried again: once the history takes it, the end is written.
  ASSERT_TRUE(pool->execute("DROP TRIGGER keep_running", {}));
  // Each row must reach its own end state, so a kept write may be neither lost nor mixed up with
  // that of the other download.
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_TRUE(eventually([&] { return download_row(ids[i])["state"] == cases[i].written; })) << i;
}

TEST_F(Persistence, EndsRefusedWhileAnotherProgramHoldsTheHistoryAreWrittenBeforeTheDownloadsEnd) {
  auto docs = documents(2);
  auto p = taken(docs);
  {
    // Held past every retry time: the message and both ends are refused and kept.
    HeldLock lock(pool->file());
    p.insert_message(docs[0], Severity::Warning, "download/file-overwritten");
    p.end_document(docs[0], State::Done);
    p.end_document(docs[1], State::Done);
    // The lock bars writers only, so the rows can be read: both documents are still stored as
    // running although their ends were asked for.
    EXPECT_EQ(count("SELECT count(*) FROM documents WHERE state = 1"), 2);
  }
  // The kept writes have to go in before the download's own end. In the other order the trigger
  // set up by taken() would refuse state 2.
  auto r = p.end_download(false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(download_row(p.download_id())["state"], 2);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 2", {p.download_id()}), 2);
  auto msgs = rows("SELECT * FROM messages WHERE download_id = ?", {p.download_id()});
  // One row shows that the kept message was written, and not a second time by a repeated attempt.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["document_uuid"], docs[0].uuid);
  EXPECT_EQ(msgs[0]["code"], "download/file-overwritten");
  EXPECT_EQ(app.events_named("download_done").back().payload["state"], 2);
}

TEST_F(Persistence, ADownloadWhoseDocumentEndsCannotBeWrittenDoesNotEndDone) {
  auto docs = documents(1);
  auto p = taken(docs);
  // Taken only after the documents are stored and started, since those writes need the lock too.
  // It stays held across both ends below.
  HeldLock lock(pool->file());
  p.end_document(docs[0], State::Done);
  auto r = p.end_download(false);
  // The download's end cannot be written before that of its document, so the call fails and the
  // row stays at 1.
  ASSERT_FALSE(r.has_value());
  auto done = app.events_named("download_done").back().payload;
  EXPECT_EQ(done["state"], 3) << "not Done: the history does not hold the end of its document";
  EXPECT_EQ(done["code"], "download/sqlite-failed");
  EXPECT_EQ(download_row(p.download_id())["state"], 1);
  // Released by hand so that the kept writes can go in while the test is still running.
  lock.release();
  // Once the history takes writes, the document's end goes in before the download's.
  EXPECT_TRUE(eventually([&] { return download_row(p.download_id())["state"] == 2; }));
  EXPECT_EQ(rows("SELECT state FROM documents WHERE uuid = ?", {docs[0].uuid})[0]["state"], 2);
}

TEST_F(Persistence, RowsLeftRunningByAnEndedProcessAreClosedAtStartAndTheirTemporariesRemoved) {
  auto interrupted = start();
  auto docs = documents(3);
  docs[2].kind = domain::DocumentKind::Invoice;  // a second folder
  ASSERT_TRUE(interrupted.insert_documents(docs).has_value());
  // Leaves one document of each kind: the first running, the second done, the third never taken.
  // The download is not ended, just as if the process had stopped here.
  interrupted.start_document(docs[0]);
  interrupted.start_document(docs[1]);
  interrupted.end_document(docs[1], State::Done);
  auto finished = start();
  ASSERT_TRUE(finished.end_download(false).has_value());
  // The whole row is kept, so the comparison below would also notice a changed end time.
  auto finished_row = download_row(finished.download_id());

  // What the ended process left in the folders of its documents, beside the user's files.
  namespace fs = std::filesystem;
  std::vector<fs::path> temporaries, kept;
  // These two documents differ in kind and so lie in different folders. Both have to be searched,
  // also the one whose document was never started.
  for (int i : {0, 2}) {
    auto target = fs::path(domain::local_path(config(), docs[i]));
    fs::create_directories(target.parent_path());
    // Made by the program's own function, so the name is one it really uses. The descriptor comes
    // back open and is closed here, because only the file matters.
    auto temp = create_temp_beside(target);
    ASSERT_TRUE(temp.has_value());
    ::close(temp->fd);
    temporaries.push_back(temp->path);
    temporaries.push_back(target.parent_path() / ".quillbox-1-7.part");
    // Starts and ends like a temporary but has no numbers in between, so it counts as the user's
    // file.
    kept.push_back(target.parent_path() / ".quillbox-notes.part");
    kept.push_back(target.parent_path() / "2024-01-01_keep.pdf");
  }
  for (const auto& f : temporaries) std::ofstream(f) << "half a file";
  for (const auto& f : kept) std::ofstream(f) << "the user's";

  ASSERT_TRUE(DownloadPersistence::close_interrupted(app).has_value());
  json row = download_row(interrupted.download_id());
  // An interrupted download is closed as cancelled, not as failed. Its running document goes back
  // to pending, while the finished one stays done and need not be fetched again.
  EXPECT_EQ(row["state"], 4);
  EXPECT_TRUE(is_rfc3339_utc(row["ended_at"]));
  EXPECT_EQ(rows("SELECT state FROM documents WHERE uuid = ?", {docs[0].uuid})[0]["state"], 0);
  EXPECT_EQ(rows("SELECT state FROM documents WHERE uuid = ?", {docs[1].uuid})[0]["state"], 2);
  EXPECT_EQ(rows("SELECT state FROM documents WHERE uuid = ?", {docs[2].uuid})[0]["state"], 0);
  EXPECT_EQ(download_row(finished.download_id()), finished_row) << "an ended download is not touched";
  for (const auto& f : temporaries) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

}  // namespace
}  // namespace quillbox::download::testing
