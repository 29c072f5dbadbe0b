#include "download/process/persistence.hpp"
#include "download_fixture.hpp"

namespace quillbox::download::testing {
namespace {

TEST_F(Download, RetryFetchesOnlyWhatDidNotEndDone) {
  sign_in();
  seed_receipts(3);
  // Receipt 2 alone fails; that one document is enough to end the whole download in state 3.
  pdf.set(receipt_path(2), answer(500, 10));
  auto c = download_config();
  auto id = start(c);
  EXPECT_EQ(wait_done(id)["state"], 3);
  // Kept to show below that a retry writes a new end time into the same row instead of leaving the
  // first.
  auto first_end = download_row(id)["ended_at"];

  pdf.set(receipt_path(2), PdfAnswer{});
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto done = wait_done(id, 2);
  EXPECT_EQ(done["state"], 2) << "the retried run counted no error of its own";
  // The total covers what this run queued, not the three documents of the download.
  EXPECT_EQ(done["status"]["total"], 1);
  EXPECT_EQ(pdf.requests(receipt_path(1)), 1u);
  EXPECT_EQ(pdf.requests(receipt_path(2)), 2u);
  EXPECT_EQ(download_row(id)["state"], 2);
  EXPECT_NE(download_row(id)["ended_at"], first_end);

  // Everything is Done now: a retry queues nothing and ends Done again.
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto again = wait_done(id, 3);
  EXPECT_EQ(again["state"], 2);
  EXPECT_EQ(again["status"]["total"], 0);
  // Three requests in the first run and one in the first retry make four, so the last retry added
  // none.
  EXPECT_EQ(pdf.total_requests(), 4u);

  // An id without a row fails in the call itself, so there is no end to wait for.
  auto missing = download_retry(app, id + 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "download/sqlite-failed");
}

// Every invoice fails its PDF location (the receipts go through); a retry takes exactly the
// failed ones, and every run ends with no document left Running.
TEST_F(Download, InvoicesWhosePdfLocationFailsEndFailedAndEachRetryEndsToo) {
  sign_in();
  seed_receipts(2);
  std::vector<nlohmann::json> invoices;
  for (int i = 1; i <= 4; ++i) {
    auto e = receipt(i);
    // Only the id, uuid and number differ from the receipt's JSON: the first invoice becomes 6001,
    // inv-1 and RE-0001.
    e["invoice_id"] = 6000 + i;
    e["invoice_uuid"] = fmt::format("inv-{}", i);
    e["invoice_number"] = fmt::format("RE-{:04}", i);
    invoices.push_back(std::move(e));
  }
  accounting.set_report(kTenant, "invoices", invoices);
  FixedAnswer refused;
  refused.status = 500;
  refused.body = R"({"message":"boom"})";
  // Each invoice is refused under its uuid and under its numeric id, inv-1 and 6001 for the first,
  // so the refusal holds whichever of the two the request's path carries.
  auto refuse_all = [&] {
    for (int i = 1; i <= 4; ++i)
      for (const auto& remote : {fmt::format("inv-{}", i), fmt::format("{}", 6000 + i)})
        accounting.answer("PATCH",
                          fmt::format("/accounts/{}/documents/v2/invoices/{}/actions/downloadPdf", kTenant, remote),
                          refused);
  };
  refuse_all();
  // Asks the rows themselves, because a running count of 0 in the end status would not reveal a
  // row still in state 1.
  auto no_running = [&](std::uint32_t id) {
    return count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 1", {id}) == 0;
  };

  auto id = start(download_config());
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 3);
  EXPECT_EQ(done["status"]["done"], 2);
  EXPECT_EQ(done["status"]["failed"], 4);
  EXPECT_EQ(done["status"]["running"], 0);
  EXPECT_TRUE(no_running(id));
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 3", {id}), 4);

  // Still refused: the retry fails the same four again and still ends.
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto again = wait_done(id, 2);
  EXPECT_EQ(again["state"], 3);
  // Four and not six: the two receipts are already Done and stay out of the retry.
  EXPECT_EQ(again["status"]["total"], 4);
  EXPECT_EQ(again["status"]["failed"], 4);
  EXPECT_EQ(again["status"]["running"], 0);
  EXPECT_TRUE(no_running(id));
  EXPECT_EQ(download_row(id)["state"], 3);

  // Answered again: the next retry fetches the four and the download ends Done.
  accounting.reset();
  // The user, module and PDF base are given again after the reset, and the sign-in is repeated.
  // The lists are not: the documents already have rows, and the retry works from those.
  accounting.set_users({{kUser, kPassword, std::nullopt}});
  accounting.set_modules(kTenant, {"Starter"});
  accounting.set_pdf_base(pdf.base_url());
  sign_in();
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto fixed = wait_done(id, 3);
  EXPECT_EQ(fixed["state"], 2);
  EXPECT_EQ(fixed["status"]["done"], 4);
  EXPECT_TRUE(no_running(id));
  // Two receipts from the first run and four invoices from this one make six rows, while the run's
  // own status counts only its four.
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 2", {id}), 6);
}

TEST_F(Download, AFailingInvoiceListEndsTheDownloadFailedAndItsRetryListsAgain) {
  sign_in();
  seed_receipts(3);
  FixedAnswer boom;
  boom.status = 500;
  boom.body = R"({"message":"boom"})";
  // Only the invoice list fails and the receipts can still be listed. The total of 0 and the empty
  // table below therefore show that one failed list holds back the documents of the other as well.
  accounting.answer("GET", fmt::format("/webapi/accounts/{}/pagination/reports/invoices", kTenant), boom);
  auto c = download_config();
  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 3);
  EXPECT_EQ(done["code"], "abaninja/get-invoices-failed");
  EXPECT_EQ(done["status"]["total"], 0);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ?", {id}), 0);
  EXPECT_EQ(download_row(id)["state"], 3);
  // The reason stays with the download, as a message that names no document.
  auto reasons = [&] { return rows("SELECT document_uuid, severity, code FROM messages WHERE download_id = ?", {id}); };
  const json reason = {{"document_uuid", ""}, {"severity", 2}, {"code", "abaninja/get-invoices-failed"}};
  EXPECT_EQ(reasons(), std::vector<json>{reason});

  // Still failing: the retry asks for the lists again and fails the same way.
  accounting.clear_requests();
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto again = wait_done(id, 2);
  EXPECT_EQ(again["state"], 3) << "never Done while the range was not listed";
  EXPECT_EQ(again["code"], "abaninja/get-invoices-failed");
  EXPECT_FALSE(accounting.requests_to("/webapi").empty());
  // Each failed run adds its own message and leaves the earlier one in place, hence two equal
  // rows.
  EXPECT_EQ(reasons(), (std::vector<json>{reason, reason}));

  // Answered again: the retry lists the range and fetches every document of it.
  accounting.reset();
  accounting.set_users({{kUser, kPassword, std::nullopt}});
  accounting.set_modules(kTenant, {"Starter"});
  accounting.set_pdf_base(pdf.base_url());
  // The lists have to be there again, since this download has no document rows to work from.
  seed_receipts(3);
  sign_in();
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto fixed = wait_done(id, 3);
  EXPECT_EQ(fixed["state"], 2);
  EXPECT_EQ(fixed["status"]["done"], 3);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ? AND state = 2", {id}), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(read(receipt_file(c, i)), StandinPdf::content(receipt_path(i), 2048));
}

TEST_F(Download, AFailingChunkFailsTheDownloadAndItsRetryFetchesEveryDocumentOnce) {
  sign_in();
  seed_receipts(1201);
  // The trigger counts the download's rows before each insert: 1000 pass, and the next one finds
  // 1000 and aborts. RAISE(ABORT) undoes only the statement that hit it, so the zero rows expected
  // below mean that rows of earlier statements must go too.
  ASSERT_TRUE(
      pool->execute("CREATE TRIGGER stop_at_1000 BEFORE INSERT ON documents WHEN (SELECT count(*) FROM "
                    "documents WHERE download_id = NEW.download_id) >= 1000 BEGIN SELECT RAISE(ABORT, "
                    "'disk full'); END",
                    {}));
  auto c = download_config();
  auto id = start(c);
  auto done = wait_done(id);
  EXPECT_EQ(done["state"], 3);
  EXPECT_EQ(done["code"], "download/sqlite-failed");
  EXPECT_EQ(done["status"]["total"], 1201);
  // The lists were read, so all 1201 are counted, but they stay pending and no PDF is requested:
  // fetching does not begin when the rows cannot be written.
  EXPECT_EQ(done["status"]["pending"], 1201);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ?", {id}), 0);
  EXPECT_EQ(pdf.total_requests(), 0u);

  ASSERT_TRUE(pool->execute("DROP TRIGGER stop_at_1000", {}));
  ASSERT_TRUE(download_retry(app, id).has_value());
  auto retried = wait_done(id, 2);
  EXPECT_EQ(retried["state"], 2);
  EXPECT_EQ(retried["status"]["done"], 1201);
  EXPECT_EQ(count("SELECT count(*) FROM documents WHERE download_id = ?", {id}), 1201);
  // A plain count of 1201 would also hold with one document stored twice and another lacking;
  // counting distinct pairs rules that out.
  EXPECT_EQ(count("SELECT count(*) FROM (SELECT DISTINCT kind, remote_id FROM documents WHERE download_id = ?)", {id}),
            1201);
  EXPECT_EQ(pdf.total_requests(), 1201u);
  // The total could hide the same kind of swap, so the first, a middle and the last receipt are
  // checked singly.
  for (int i : {1, 600, 1201}) EXPECT_EQ(pdf.requests(receipt_path(i)), 1u) << i;
}

}  // namespace
}  // namespace quillbox::download::testing
