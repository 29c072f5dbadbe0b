/*
 * Runs whole downloads against a test accounting service and a test PDF host, and compares the
 * page events, the history rows and the files on disk. Fetching goes on in other threads after
 * start returns, so a test waits for download_done before it reads results, or holds a host still,
 * waits for its requests to arrive, acts and then lets go. States are compared as numbers: 1
 * running, 2 done and 3 failed for downloads and documents alike, 0 pending for a document, 4
 * cancelled for a download. Limits and hooks changed for one test are put back within it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "domain/naming.hpp"
#include "download/process/mod.hpp"
#include "download/process/persistence.hpp"
#include "net/http_client.hpp"
#include "download_fixture.hpp"

namespace quillbox::download::testing {
namespace {

namespace fs = std::filesystem;

// There are more workers than documents, so one of them finds nothing to take. The request counts
// of 1 show that no document was handed to two workers.
TEST_F(Download, TwoDocumentsAndThreeWorkersFetchEachOnceLastQueuedFirst) {
  sign_in();
  seed_receipts(2);
  auto c = download_config();
  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 2);
  EXPECT_TRUE(done["code"].is_null());
  EXPECT_EQ(done["status"], (json{{"total", 2}, {"pending", 0}, {"running", 0}, {"failed", 0}, {"done", 2},
                                  {"warnings", 0}, {"errors", 0}}));
  EXPECT_EQ(pdf.requests(receipt_path(1)), 1u);
  EXPECT_EQ(pdf.requests(receipt_path(2)), 1u);
  for (int i : {1, 2}) {
    auto file = receipt_file(c, i);
    EXPECT_EQ(read(file), StandinPdf::content(receipt_path(i), 2048)) << file;
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, which is why this waits until the download has ended.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022 this expects 0666 & ~022 = 0644. A file still carrying a temporary's
    // private 0600 would fail here.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0666 & ~mask)) << "0666 under the mask";
  }
  auto row = download_row(id);
  EXPECT_EQ(row["state"], 2);
  EXPECT_TRUE(is_rfc3339_utc(row["ended_at"]));
  EXPECT_EQ(document_states(id), (std::map<std::string, int>{{"ER-0001", 2}, {"ER-0002", 2}}));

  // The first document taken is the last one listed.
  auto status = app.events_named("download_status");
  // Two documents send two events each, one when taken and one when ended. The first event is
  // therefore the taking of the first document, whichever worker was quicker.
  ASSERT_EQ(status.size(), 4u);
  auto docs = rows("SELECT uuid, number FROM documents WHERE download_id = ?", {id});
  std::string first_taken = status[0].payload["documentUuid"];
  auto last = rows("SELECT number FROM documents WHERE uuid = ?", {first_taken});
  EXPECT_EQ(last[0]["number"], "ER-0002");
  EXPECT_EQ(status[0].payload["state"], 1);

  // download_path names the file that was written.
  auto doc_rows = rows("SELECT * FROM documents WHERE download_id = ? AND number = 'ER-0001'", {id});
  // The document is rebuilt from its stored row, as happens when the page asks for a file later.
  // The path is derived again from the row and the configuration and must still match where the
  // engine wrote.
  auto doc = domain::Document::from_row(doc_rows[0]);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(download_path(*doc, c).value_or(""), receipt_file(c, 1).string());
}

// No receipts are seeded, so the listing succeeds with nothing in it. That is a success, not a
// failure, and not even the destination folder may be created for it.
TEST_F(Download, ANoDocumentRangeEndsDoneWithZeroCountersAndNoFolders) {
  sign_in();
  auto c = download_config();
  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 2);
  EXPECT_EQ(done["status"]["total"], 0);
  EXPECT_FALSE(fs::exists(c.destination));
  EXPECT_EQ(pdf.total_requests(), 0u);
}

TEST_F(Download, FetchOutcomesPerDocument) {
  sign_in();
  seed_receipts(6);
  auto c = download_config();
  // 1: empty body; 2: 403 with an error page; 3: an earlier file is replaced; 4: the
  // connection drops mid-body over an earlier file; 5: a folder sits where the file goes;
  // 6: a plain success.
  pdf.set(receipt_path(1), answer(200, 0));
  pdf.set(receipt_path(2), answer(403, 0, "<html>forbidden</html>"));
  pdf.set(receipt_path(4), answer(200, 300000, std::nullopt, 100000));
  // An ofstream does not create folders, so the parent must exist before the earlier files can be
  // written into it.
  fs::create_directories(receipt_file(c, 1).parent_path());
  {
    // Each stream is a temporary that closes at the end of its statement, so the old text is on
    // disk before the download starts.
    std::ofstream(receipt_file(c, 3)) << "old three";
    std::ofstream(receipt_file(c, 4)) << "old four";
  }
  // A folder cannot be replaced by a file, so the transfer succeeds but putting the result in
  // place fails. Its presence still counts as something being overwritten, hence a warning before
  // the error.
  fs::create_directories(receipt_file(c, 5));

  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 3);
  // Documents 1, 3 and 6 are done; 2, 4 and 5 failed with one error each. The three warnings come
  // from 3, 4 and 5, where something already stood at the target path.
  EXPECT_EQ(done["status"]["done"], 3);
  EXPECT_EQ(done["status"]["failed"], 3);
  EXPECT_EQ(done["status"]["errors"], 3);
  EXPECT_EQ(done["status"]["warnings"], 3);

  EXPECT_EQ(document_states(id), (std::map<std::string, int>{{"ER-0001", 2},
                                                             {"ER-0002", 3},
                                                             {"ER-0003", 2},
                                                             {"ER-0004", 3},
                                                             {"ER-0005", 3},
                                                             {"ER-0006", 2}}));
  EXPECT_TRUE(fs::exists(receipt_file(c, 1)));
  // An empty body with status 200 is a complete answer, so a file of 0 bytes is the right result
  // and no error.
  EXPECT_EQ(fs::file_size(receipt_file(c, 1)), 0u);

  EXPECT_EQ(message_codes(id, "ER-0002"), std::vector<std::string>{"download/fetch-failed"});
  EXPECT_FALSE(fs::exists(receipt_file(c, 2))) << "an error page must not become the PDF";

  EXPECT_EQ(message_codes(id, "ER-0003"), std::vector<std::string>{"download/file-overwritten"});
  EXPECT_EQ(read(receipt_file(c, 3)), StandinPdf::content(receipt_path(3), 2048));

  EXPECT_EQ(message_codes(id, "ER-0004"),
            (std::vector<std::string>{"download/file-overwritten", "download/fetch-failed"}));
  EXPECT_EQ(read(receipt_file(c, 4)), "old four") << "a broken transfer must leave the earlier file intact";

  EXPECT_EQ(message_codes(id, "ER-0005"),
            (std::vector<std::string>{"download/file-overwritten", "download/write-failed"}));
  EXPECT_TRUE(fs::is_directory(receipt_file(c, 5)));

  EXPECT_TRUE(message_codes(id, "ER-0006").empty());
  // Temporaries end in .part, so a leftover would show up by its extension. The folder standing in
  // for document 5 passes, because its own name ends in .pdf.
  for (auto& e : fs::directory_iterator(receipt_file(c, 1).parent_path()))
    EXPECT_EQ(e.path().extension(), ".pdf") << "left behind: " << e.path();
}

TEST_F(Download, OnlyWebAddressesAreFetched) {
  sign_in();
  seed_receipts(1);
  fs::create_directories(dir.path() / "pdf/receipt" / kTenant);
  std::ofstream(dir.path() / "pdf/receipt" / kTenant / "5001.pdf") << "local secret";
  accounting.set_pdf_base("file://" + dir.path().string());
  auto c = download_config();
  auto id = start(c);
  EXPECT_EQ(wait_done(id)["state"], 3);
  EXPECT_EQ(message_codes(id, "ER-0001"), std::vector<std::string>{"download/fetch-failed"});
  EXPECT_FALSE(fs::exists(receipt_file(c, 1)));
}

TEST_F(Download, TwoDocumentsWithTheSamePathAreWrittenOneAfterTheOther) {
  sign_in();
  // The id decides which PDF is requested, while the local path comes from fields the two share.
  // The result is two different addresses with one target file.
  auto twin = receipt(1);
  twin["invoice_id"] = 5002;  // another document, same date, number and receiver
  accounting.set_report(kTenant, "receipts", {receipt(1), twin});
  // Bodies of 4 MB make the transfers long enough to overlap when two workers take the twins at
  // the same time.
  pdf.set_default(answer(200, 4'000'000));
  auto c = download_config();
  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 2);
  // Whichever twin is written second finds the file of the first and warns once. The workers race,
  // so the check below accepts either body, but only in full.
  EXPECT_EQ(done["status"]["warnings"], 1) << "the second write replaces the first";
  auto body = read(receipt_file(c, 1));
  EXPECT_TRUE(body == StandinPdf::content(receipt_path(1), 4'000'000) ||
              body == StandinPdf::content(receipt_path(2), 4'000'000))
      << "the file must be one whole answer, never a mix";
}

TEST_F(Download, CancelBetweenListPagesClosesTheDownloadAsCancelledWithNothingStored) {
  sign_in();
  seed_receipts(4);
  // Each list answer is delayed so that the cancel arrives while the listing is still under way.
  accounting.set_latency(std::chrono::milliseconds(150));
  auto c = download_config();
  auto id = start(c);
  download_cancel(app);
  accounting.set_latency(std::chrono::milliseconds(0));
  // The events are read without waiting: download_cancel returns only after the download has ended
  // and its event is out.
  auto done = app.events_named("download_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["state"], 4);
  auto row = download_row(id);
  EXPECT_EQ(row["state"], 4);
  EXPECT_TRUE(is_rfc3339_utc(row["ended_at"]));
  // Documents are stored after the listing is complete, so a cancel during it leaves none behind,
  // not even those of pages already read.
  EXPECT_EQ(document_states(id).size(), 0u) << "the listing stopped at the cancel";
  EXPECT_EQ(pdf.total_requests(), 0u);
}

// Cancel reaches the transfers in flight wherever they wait: the host not answering at all,
// silent after its headers, silent in the middle of the body.
TEST_F(Download, CancelEndsTheTransfersInFlightPromptlyAndLeavesThemPending) {
  struct Case {
    const char* what;
    bool hold;
    // Body bytes sent before the host falls silent: 0 stops right after the headers, 1000 stops
    // inside the 4096-byte body, and no value means it does not stall.
    std::optional<std::size_t> stall_after;
  } cases[] = {{"no answer", true, std::nullopt}, {"silent after the headers", false, 0}, {"silent mid-body", false, 1000}};
  sign_in();
  seed_receipts(10);
  for (const auto& k : cases) {
    auto a = answer(200, 4096);
    a.stall_after = k.stall_after;
    pdf.set_default(a);
    if (k.hold) pdf.hold();
    auto c = download_config();
    // Gives each case a folder of its own, cancel-99, cancel-0 and cancel-1000, so the check for
    // leftover files cannot see those of another case.
    c.destination = (dir.path() / fmt::format("cancel-{}", k.stall_after.value_or(99))).string();
    // The request counter runs on across the cases, so the waits and checks are relative: a case
    // that begins at 3 waits for 6.
    std::size_t before = pdf.total_requests();
    auto id = start(c);
    // Three workers with one transfer each make three requests. Cancelling before they have all
    // arrived would not test transfers in flight.
    ASSERT_TRUE(pdf.wait_for_requests(before + 3)) << k.what;
    auto t0 = std::chrono::steady_clock::now();
    download_cancel(app);
    // The time is taken before the host is released. Otherwise the release itself could end the
    // transfers and hide a cancel that waits for the host.
    auto took = std::chrono::steady_clock::now() - t0;
    pdf.release();
    pdf.release_stalls();
    pdf.set_default(PdfAnswer{});
    EXPECT_LT(took, std::chrono::seconds(10)) << k.what << ": the cancel waited for the silent host";
    auto done = app.events_named("download_done").back().payload;
    EXPECT_EQ(done["downloadId"], id);
    EXPECT_EQ(done["state"], 4) << k.what;
    EXPECT_EQ(done["status"]["done"], 0) << k.what;
    EXPECT_EQ(done["status"]["running"], 0) << k.what;
    EXPECT_EQ(done["status"]["errors"], 0) << k.what << ": a cancelled transfer is no failure of its document";
    // The three documents in flight go back to pending and join the seven never taken: 3 + 7 = 10.
    // A retry can then fetch them all.
    EXPECT_EQ(done["status"]["pending"], 10) << k.what;
    for (auto& [number, state] : document_states(id)) EXPECT_EQ(state, 0) << k.what << " " << number;
    EXPECT_EQ(download_row(id)["state"], 4);
    // No worker may take another document once the cancel is in, so the count stays at the three
    // requests seen before it.
    EXPECT_EQ(pdf.total_requests(), before + 3) << k.what;
    EXPECT_TRUE(files_below(c.destination).empty()) << k.what << ": no file, no temporary left";
  }
}

TEST_F(Download, AStalledPdfFailsItsDocumentWithinTheStallLimitAndKeepsTheEarlierFile) {
  // Shortens the time a transfer may stay too slow to 1.5 seconds and keeps the usual byte
  // threshold. The setting outlives the download, so it is restored below.
  net::set_low_speed({std::chrono::milliseconds(1500), net::kLowSpeed.min_bytes});
  sign_in();
  seed_receipts(3);
  auto c = download_config();
  fs::create_directories(receipt_file(c, 1).parent_path());
  std::ofstream(receipt_file(c, 1)) << "the earlier file";
  auto mid = answer(200, 4096);
  // 1000 of the 4096 bytes arrive, so there is a partial body that must not reach the target file.
  mid.stall_after = 1000;
  pdf.set(receipt_path(1), mid);
  auto after_headers = answer(200, 4096);
  after_headers.stall_after = 0;
  pdf.set(receipt_path(2), after_headers);
  auto id = start(c);
  auto done = wait_done(id);
  net::set_low_speed(net::kLowSpeed);
  // The stalled answers are let go only after the download has ended, so the two failures must
  // come from the limit and not from the host.
  pdf.release_stalls();
  EXPECT_EQ(done["state"], 3);
  EXPECT_EQ(done["status"]["failed"], 2);
  EXPECT_EQ(done["status"]["done"], 1);
  // The warning about the earlier file is recorded before the transfer fails. Document 2 had no
  // file there and so has the error alone.
  EXPECT_EQ(message_codes(id, "ER-0001"), (std::vector<std::string>{"download/file-overwritten", "download/fetch-failed"}));
  EXPECT_EQ(message_codes(id, "ER-0002"), (std::vector<std::string>{"download/fetch-failed"}));
  EXPECT_EQ(read(receipt_file(c, 1)), "the earlier file");
  EXPECT_FALSE(fs::exists(receipt_file(c, 2)));
  EXPECT_EQ(read(receipt_file(c, 3)), StandinPdf::content(receipt_path(3), 2048));
  for (const auto& f : files_below(c.destination))
    EXPECT_EQ(fs::path(f).filename().string().find(".quillbox-"), std::string::npos) << f;
}

TEST_F(Download, CancelDuringAStalledListAnswersPromptlyAndTheRetryListsAgain) {
  sign_in();
  seed_receipts(4);
  const std::string list = fmt::format("/webapi/accounts/{}/pagination/reports/receipts", kTenant);
  accounting.stall(list);
  auto c = download_config();
  auto id = start(c);
  // Waits up to 1000 x 10 ms = 10 s for the list request to arrive, so the cancel meets a request
  // that is really open.
  for (int i = 0; i < 1000 && accounting.requests_to(list).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(accounting.requests_to(list).empty());
  auto t0 = std::chrono::steady_clock::now();
  download_cancel(app);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << "the cancel waited for the list";
  // Let go after the time was checked, so the stall cannot have ended by itself, and before the
  // retry, which needs the list answered.
  accounting.unstall();
  auto done = app.events_named("download_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload["state"], 4);
  EXPECT_TRUE(done[0].payload["code"].is_null()) << "cancelled, not failed";
  auto row = download_row(id);
  EXPECT_EQ(row["state"], 4);
  EXPECT_TRUE(is_rfc3339_utc(row["ended_at"]));
  EXPECT_EQ(document_states(id).size(), 0u);
  EXPECT_EQ(pdf.total_requests(), 0u);

  // The preparation never finished: the retry lists the range and fetches all of it.
  ASSERT_TRUE(download_retry(app, id).has_value());
  // The id keeps its first download_done from the cancel, so the second one is awaited. Waiting
  // for one would return the old event at once.
  auto retried = wait_done(id, 2);
  EXPECT_EQ(retried["state"], 2);
  EXPECT_EQ(retried["status"]["done"], 4);
  EXPECT_EQ(document_states(id).size(), 4u);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(read(receipt_file(c, i)), StandinPdf::content(receipt_path(i), 2048));
}

TEST_F(Download, StaleTemporariesOfOursAreClearedWhenADownloadIsPrepared) {
  sign_in();
  seed_receipts(2);
  auto c = download_config();
  auto folder = receipt_file(c, 1).parent_path();
  fs::create_directories(folder);
  // Both names follow the pattern of prefix, process number, second number and .part. One carries
  // the number of this process, the other that of a different one.
  const std::vector<std::string> stale = {fmt::format(".quillbox-{}-0.part", ::getpid()), ".quillbox-1-7.part"};
  // Each of these misses part of the pattern: the prefix, the two numbers, the leading dot or the
  // .part ending. They belong to the user and must survive.
  const std::vector<std::string> others = {"notes.part", ".quillbox-notes.part", "quillbox-1-2.part", "keep.pdf"};
  for (const auto& n : stale) std::ofstream(folder / n) << "half a file";
  for (const auto& n : others) std::ofstream(folder / n) << "the user's";
  auto id = start(c);
  EXPECT_EQ(wait_done(id)["state"], 2);
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(folder / n)) << n;
  for (const auto& n : others) EXPECT_EQ(read(folder / n), "the user's") << n;
}

TEST_F(Download, APathForOpenAndRevealIsGivenOnlyForOnePlainFileName) {
  auto c = download_config();
  auto d = document(1);
  auto ok = download_path(d, c);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, domain::local_path(c, d));
  // The last name holds a zero byte, so its length of 7 is given. Built from a plain literal, the
  // string would stop after the "a" and be an ordinary name.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../../../../etc/passwd"),
                          std::string("a/b.pdf"), std::string("/etc/passwd"), std::string("a\0b.pdf", 7)}) {
    d.file_name = bad;
    auto r = download_path(d, c);
    ASSERT_FALSE(r.has_value()) << bad;
    // The error must name the field that was refused, so the message can be traced to the stored
    // file name.
    EXPECT_NE(r.error().find("fileName"), std::string::npos) << r.error();
  }
}

TEST_F(Download, StartingAgainCancelsTheRunningDownloadFirst) {
  auto c = download_config();
  auto first = start_held(c, 6);
  // The PDF host is still held when the second download starts. Without this release its transfers
  // would wait on the host as well and it could not finish.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pdf.release();
  });
  auto second = start(c);
  releaser.join();
  EXPECT_NE(first, second);
  // The first had ended as Cancelled before the second id was answered.
  auto events = download_events(app);
  // Searched by id, since the list may already hold events of the second download.
  auto first_done = std::find_if(events.begin(), events.end(), [&](auto& e) {
    return e.event == "download_done" && e.payload["downloadId"] == first;
  });
  ASSERT_NE(first_done, events.end());
  EXPECT_EQ(first_done->payload["state"], 4);
  EXPECT_EQ(wait_done(second)["state"], 2);
}

TEST_F(Download, AStartRefusedWhileAnotherProgramHoldsTheHistoryLeavesNoRunningRow) {
  // The retry times live in the shared download state and are shortened before the first start, so
  // the refusals below give up within the test's patience.
  app.states().get<DownloadStateMutex>().lock()->history_retry = kShortRetry;
  auto c = download_config();
  auto running = start_held(c, 5);
  {
    // Held past every retry time: the start cancels the running download, whose closing
    // statements are refused, and its own row cannot be inserted.
    HeldLock lock(pool->file());
    auto refused = download_start(app, c);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "download/sqlite-failed");
  }
  pdf.release();
  // Counts running rows in both tables, because a document left in state 1 would be as misleading
  // as a download left there.
  auto nothing_running = [&] {
    return count("SELECT count(*) FROM downloads WHERE state = 1") == 0 &&
           count("SELECT count(*) FROM documents WHERE state = 1") == 0;
  };
  // This has to poll: the refused closing statements are kept and written some time after the lock
  // is gone.
  EXPECT_TRUE(eventually(nothing_running)) << "a Running row once the history is free again";
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 1) << "the refused start added no row";
  EXPECT_EQ(download_row(running)["state"], 4);
  for (auto& [number, state] : document_states(running)) EXPECT_EQ(state, 0) << number;
  EXPECT_FALSE(app.states().get<DownloadStateMutex>().lock()->task.has_value()) << "nothing runs";
}

TEST_F(Download, WithoutSignInNothingStartsAndTheRunningDownloadGoesOn) {
  auto c = download_config();
  auto r = download_start(app, c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "abaninja/login-required");
  EXPECT_EQ(count("SELECT count(*) FROM downloads"), 0);
  // There is no download with id 1 here. The answer is still login-required, so the sign-in is
  // checked before the row is looked up.
  auto retry = download_retry(app, 1);
  ASSERT_FALSE(retry.has_value());
  EXPECT_EQ(retry.error().code, "abaninja/login-required");

  sign_in();
  seed_receipts(4);
  pdf.hold();
  auto id = start(c);
  // All three workers are now inside a transfer and the fourth document is still untaken.
  ASSERT_TRUE(pdf.wait_for_requests(3));
  abaninja_state().lock()->set(abaninja::AbaninjaState::NotSignedIn{});
  // Both calls must be refused before they cancel anything, or the running download would end as
  // cancelled.
  EXPECT_EQ(download_start(app, c).error().code, "abaninja/login-required");
  EXPECT_EQ(download_retry(app, id).error().code, "abaninja/login-required");
  pdf.release();
  // The fourth document is taken after the sign-out and is still fetched, so all four end done.
  EXPECT_EQ(wait_done(id)["state"], 2) << "the running download must not be touched";
}

TEST_F(Download, AFileWhereAFolderMustBeFailsThePreparation) {
  sign_in();
  seed_receipts(1);
  auto c = download_config();
  fs::create_directories(c.destination);
  // A plain file takes the name of a folder on the way to the receipts, so creating the folders
  // fails.
  std::ofstream(fs::path(c.destination) / "Muster AG") << "not a folder";
  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["code"], "download/directory-failed");
  // The folders are prepared before the documents are stored, so a failure there leaves no
  // document rows.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ?", {id}), 0);
}

TEST_F(Download, EventsOfADownloadFollowTheCounterChanges) {
  sign_in();
  seed_receipts(5);
  auto id = start(download_config());
  wait_done(id);
  DownloadStatus last;
  // The counters are replayed from the events, starting with all five pending. After the first
  // event the model holds total 5, pending 4, running 1.
  last.total = last.pending = 5;
  for (auto& e : download_events(app)) {
    if (e.event != "download_status") continue;
    auto s = e.payload["status"];
    int state = e.payload["state"];
    DownloadStatus now{s["total"], s["pending"], s["running"], s["failed"], s["done"], s["warnings"], s["errors"]};
    // One event may move exactly one document one step. The full comparison catches an event that
    // is missing, out of order or carries counters of a later moment.
    DownloadStatus want = last;
    if (state == 1) {
      --want.pending;
      ++want.running;
    } else {
      // A state other than 1 is taken as done, which holds because no document fails in this test.
      --want.running;
      ++want.done;
    }
    EXPECT_EQ(now, want) << e.payload.dump();
    EXPECT_EQ(now.pending + now.running + now.done + now.failed, now.total);
    last = now;
  }
  EXPECT_EQ(last.done, 5u);
}

}  // namespace
}  // namespace quillbox::download::testing

namespace quillbox::download::testing {
namespace {

TEST_F(Download, ADownloadWhoseWorkersCannotStartEndsFailedWithItsCode) {
  sign_in();
  seed_receipts(3);
  // Throws what std::thread throws when the system has no thread to give, so the failure is met
  // where the workers are created.
  set_thread_maker([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  });
  auto id = start(download_config());
  auto done = wait_done(id);
  // The normal way of making threads is put back here, since the retry below needs its workers.
  set_thread_maker(nullptr);
  EXPECT_EQ(done["state"], 3) << "nothing was fetched: not Done";
  EXPECT_EQ(done["code"], "download/worker-failed");
  // No worker ran, so the documents stay pending instead of failing, though the download as a
  // whole has failed.
  EXPECT_EQ(done["status"]["pending"], 3);
  EXPECT_EQ(download_row(id)["state"], 3);
  EXPECT_EQ(pdf.total_requests(), 0u);

  // The documents wait for a retry, which fetches them once threads can be had again.
  ASSERT_TRUE(download_retry(app, id).has_value());
  EXPECT_EQ(wait_done(id, 2)["state"], 2);
  EXPECT_EQ(pdf.total_requests(), 3u);
}

}  // namespace
}  // namespace quillbox::download::testing
