#include <algorithm>
#include <map>

#include "fixture.hpp"

namespace quillbox::abaninja::test {
namespace {

using testing::FixedAnswer;
using Kind = domain::DocumentKind;

const std::string kTenant = "t-j";

// An absent optional leaves its key out of the JSON, while an empty string is still written as an
// empty value. Currency defaults to CHF, so a line without one has to pass std::nullopt
// explicitly.
nlohmann::json line(std::uint32_t booking, std::uint64_t document, const std::string& date,
                    std::optional<std::string> amount = std::nullopt, std::optional<std::string> currency = "CHF",
                    std::optional<std::string> reference = std::nullopt,
                    std::optional<std::string> receiver = std::nullopt) {
  nlohmann::json j{{"booking_number", booking}, {"document_id", document}, {"valuta_date", date}};
  if (amount) j["amount"] = *amount;
  if (currency) j["currency_code"] = *currency;
  if (reference) j["reference"] = *reference;
  if (receiver) j["receiver_name"] = *receiver;
  return j;
}

nlohmann::json year(std::uint64_t id, const std::string& first, const std::string& last) {
  return {{"id", id}, {"financial_year_start", first}, {"financial_year_end", last}};
}

// A later document with the same id overwrites an earlier one, so this suits only results whose
// ids are unique. Documents from two years may share an id and have to be compared by position
// instead.
std::map<std::string, domain::Document> by_remote_id(const std::vector<domain::Document>& docs) {
  std::map<std::string, domain::Document> out;
  for (const auto& d : docs) out[d.remote_id] = d;
  return out;
}

class Journal : public StandinTest {};

// 2022 ends before the range starts and is never asked for. The range 2023-12-01 to 2024-01-31 is
// split at the turn of the year: year 23 is asked up to 2023-12-31 and year 24 from 2024-01-01.
// Results and requests both follow the order of the years.
TEST_F(Journal, RangeIsClippedToEachOverlappingYear) {
  auto api = signed_in_api();
  standin().set_accounting_years(kTenant, {year(22, "2022-01-01", "2022-12-31"), year(23, "2023-01-01", "2023-12-31"),
                                           year(24, "2024-01-01", "2024-12-31")});
  standin().set_journal(kTenant, 23, {line(1, 500, "2023-12-15")});
  standin().set_journal(kTenant, 24, {line(2, 500, "2024-01-10")});
  auto docs = api.get_journal_documents(kTenant, day(2023, 12, 1), day(2024, 1, 31));
  ASSERT_TRUE(docs) << docs.error().code;
  // The same document id in two years is two documents.
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0].remote_id, "500");
  EXPECT_EQ((*docs)[0].date, day(2023, 12, 15));
  EXPECT_EQ((*docs)[1].remote_id, "500");
  EXPECT_EQ((*docs)[1].date, day(2024, 1, 10));
  const auto pages = standin().requests_to("/webapi/accounts/t-j/pagination/accounting/journal/");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].path, "/webapi/accounts/t-j/pagination/accounting/journal/23");
  EXPECT_NE(pages[0].query.find("DATE_FROM%5D=2023-12-01&extend_search%5Bvaluta_date_DATE_TO%5D=2023-12-31"),
            std::string::npos);
  EXPECT_EQ(pages[1].path, "/webapi/accounts/t-j/pagination/accounting/journal/24");
  EXPECT_NE(pages[1].query.find("DATE_FROM%5D=2024-01-01&extend_search%5Bvaluta_date_DATE_TO%5D=2024-01-31"),
            std::string::npos);
}

// Both ends of a year are inclusive: 2023-12-31 is the last day of year 23 and still overlaps it,
// while year 24 begins a day later and gets no request.
TEST_F(Journal, RangeTouchingAYearOnOneDayReadsThatDay) {
  auto api = signed_in_api();
  standin().set_accounting_years(kTenant, {year(23, "2023-01-01", "2023-12-31"), year(24, "2024-01-01", "2024-12-31")});
  ASSERT_TRUE(api.get_journal_documents(kTenant, day(2023, 12, 31), day(2023, 12, 31)));
  const auto pages = standin().requests_to("/webapi/accounts/t-j/pagination/accounting/journal/");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].query.find("DATE_FROM%5D=2023-12-31&extend_search%5Bvaluta_date_DATE_TO%5D=2023-12-31"),
            std::string::npos);
}

// Only year 20 has a bad bound, and it lies four years before the range. The bounds are therefore
// parsed before the overlap is decided, and the failure stops the walk before the valid year 24 is
// read.
TEST_F(Journal, UnreadableYearBoundEndsTheJournalEvenOutsideTheRange) {
  auto api = signed_in_api();
  standin().set_accounting_years(kTenant, {year(20, "2020-01-01", "31.12.2020"), year(24, "2024-01-01", "2024-12-31")});
  auto r = api.get_journal_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/parse-date-failed");
  EXPECT_TRUE(standin().requests_to("/webapi/accounts/t-j/pagination/accounting/journal/").empty());
}

TEST_F(Journal, LinesBecomeOneDocumentPerDocumentId) {
  auto api = signed_in_api();
  standin().set_accounting_years(kTenant, {year(24, "2024-01-01", "2024-12-31")});
  standin().set_journal(
      kTenant, 24,
      {
          line(12, 1, "2024-03-09", "100.00", "CHF", "", "Muster AG"),
          line(900, 0, "2024-03-01", "5.00"),  // no document
          line(7, 1, "2024-03-05", "50.00", "CHF", "Beleg 7/1"), line(12, 1, "2024-03-07", "abc", "CHF", "Second"),
          line(1, 2, "2024-04-01", "10.00", "CHF"),  // currencies differ
          line(2, 2, "2024-04-01", "10.00", "EUR"),
          line(3, 3, "2024-05-01", "10.00", "CHF"),  // one line without a currency
          line(4, 3, "2024-05-01", "10.00", std::nullopt),
          line(5, 4, "2024-06-01", "-10.00", "CHF"),                                                // sum not positive
          line(6, 4, "2024-06-01", "10.00", "CHF"), line(8, 5, "2024-07-01", std::nullopt, "CHF"),  // nothing to sum
      });
  auto docs = api.get_journal_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_TRUE(docs) << docs.error().code;
  auto m = by_remote_id(*docs);
  ASSERT_EQ(m.size(), 5u);
  EXPECT_FALSE(m.contains("0"));

  const auto& one = m["1"];
  EXPECT_EQ(one.kind, Kind::Journal);
  EXPECT_EQ(one.date, day(2024, 3, 5));
  EXPECT_EQ(one.number, "7 12 12");
  // The name is built from date, booking numbers and reference. The empty reference of the first
  // line is passed over, "Second" is not used, and the slash in "Beleg 7/1" becomes an underscore
  // so that it cannot act as a path separator.
  EXPECT_EQ(one.file_name, "2024-03-05_7_12_12_Beleg 7_1.pdf");
  EXPECT_EQ(one.receiver, "Muster AG");
  // 150 can be represented exactly as a float, so an exact comparison is fine here.
  EXPECT_EQ(one.amount, 150.0f);
  EXPECT_EQ(one.currency, "CHF");
  EXPECT_EQ(one.uuid.size(), 36u);

  // Amount and currency are dropped together whenever no meaningful sum exists: mixed currencies,
  // a line without a currency, a total of -10 + 10 = 0, or no amount at all. operator[] would
  // insert an empty document for a missing id and these checks would still pass, which is why the
  // size is asserted first.
  for (const char* id : {"2", "3", "4", "5"}) {
    EXPECT_FALSE(m[id].amount) << id;
    EXPECT_FALSE(m[id].currency) << id;
  }
  // Without a reference the name ends after the booking numbers, with no trailing underscore.
  EXPECT_EQ(m["2"].file_name, "2024-04-01_1_2.pdf");
  EXPECT_FALSE(m["2"].receiver);
}

TEST_F(Journal, DocumentWithoutAnyReadableDateEndsTheJournal) {
  auto api = signed_in_api();
  standin().set_accounting_years(kTenant, {year(24, "2024-01-01", "2024-12-31")});
  // Neither a dotted date nor a date with a time attached is accepted, so this document has no
  // date left to use.
  standin().set_journal(kTenant, 24, {line(1, 9, "01.03.2024"), line(2, 9, "2024-03-01T00:00")});
  LogMark mark;
  auto r = api.get_journal_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/parse-date-failed");
  const std::string logged = mark.since();
  std::size_t reports = 0;
  // Counts the occurrences by searching again one character after each hit. Two unreadable lines
  // must give two reports; an extra report for the document itself would make it three.
  for (auto at = logged.find("parse-date-failed:"); at != std::string::npos;
       at = logged.find("parse-date-failed:", at + 1))
    ++reports;
  EXPECT_EQ(reports, 2u) << logged;

  // One unreadable line among readable ones is only reported.
  standin().set_journal(kTenant, 24, {line(1, 9, "garbage"), line(2, 9, "2024-03-02")});
  auto ok = api.get_journal_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0].date, day(2024, 3, 2));
}

TEST_F(Journal, JournalPageFailureUsesTheJournalCode) {
  auto api = signed_in_api();
  standin().set_accounting_years(kTenant, {year(24, "2024-01-01", "2024-12-31")});
  FixedAnswer a;
  a.status = 502;
  // The list of years is still answered normally, so the 502 hits the journal page alone and the
  // error code must be the journal's.
  standin().answer("GET", "/webapi/accounts/t-j/pagination/accounting/journal/24", a);
  auto r = api.get_journal_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/get-journal-failed");
}

class PdfLocation : public StandinTest {};

// The kinds differ in method, path and id format, so each row spells out the complete expected
// request. The credit note is the one kind that sends a body, and its invoice_date is the
// document's own date.
TEST_F(PdfLocation, EachKindAsksItsOwnAddress) {
  auto api = signed_in_api();
  standin().set_pdf_base("http://127.0.0.1:5555/files");
  struct Case {
    Kind kind;
    std::string remote_id;
    std::string method, path, body, url;
  };
  const std::vector<Case> cases = {
      {Kind::Receipt, "42", "GET", "/webapi/accounts/t-p/receipts/42", "",
       "http://127.0.0.1:5555/files/pdf/receipt/t-p/42.pdf"},
      {Kind::Invoice, "9b2f-uuid", "PATCH", "/accounts/t-p/documents/v2/invoices/9b2f-uuid/actions/downloadPdf", "",
       "http://127.0.0.1:5555/files/pdf/invoice/t-p/9b2f-uuid.pdf"},
      {Kind::CreditNote, "77", "PATCH", "/webapi/accounts/t-p/invoices/77",
       R"({"action":"downloadPdf","invoice_date":"2024-03-05"})",
       "http://127.0.0.1:5555/files/pdf/credit-note/t-p/77.pdf"},
      {Kind::SupplierCreditNote, "scn-1", "GET", "/accounts/t-p/documents/v2/supplier-credit-notes/scn-1", "",
       "http://127.0.0.1:5555/files/pdf/supplier-credit-note/t-p/scn-1.pdf"},
      {Kind::Journal, "50001", "GET", "/webapi/accounts/t-p/pagination/accounting/document/50001", "",
       "http://127.0.0.1:5555/files/pdf/journal/t-p/50001.pdf"},
  };
  for (const auto& c : cases) {
    // Clearing the record in each round lets the check below demand exactly one request for each
    // lookup.
    standin().clear_requests();
    domain::Document doc;
    doc.kind = c.kind;
    doc.remote_id = c.remote_id;
    doc.date = day(2024, 3, 5);
    auto url = api.get_download_url("t-p", doc);
    ASSERT_TRUE(url) << c.path << " " << url.error().code;
    EXPECT_EQ(*url, c.url);
    const auto sent = standin().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].path, c.path);
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].body, c.body);
  }
}

TEST_F(PdfLocation, SupplierCreditNoteTakesItsLastAttachment) {
  auto api = signed_in_api();
  standin().set_supplier_credit_note_documents("t-p", "scn-2", {"https://files/first.pdf", "https://files/second.pdf"});
  // An empty attachment list is still a successful answer from the server; the handler itself has
  // to turn it into an error.
  standin().set_supplier_credit_note_documents("t-p", "scn-3", {});
  domain::Document doc;
  doc.kind = Kind::SupplierCreditNote;
  doc.remote_id = "scn-2";
  EXPECT_EQ(*api.get_download_url("t-p", doc), "https://files/second.pdf");

  doc.remote_id = "scn-3";
  LogMark mark;
  auto none = api.get_download_url("t-p", doc);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "abaninja/supplier-credit-note-url-failed");
  // The closing line break in the expected text pins the remote id as the very end of the message.
  EXPECT_NE(mark.since().find("supplier-credit-note-url-failed: no docment found for supplier credit note scn-3\n"),
            std::string::npos)
      << mark.since();
}

// The answers have status 200 but an empty data object, so it is the missing address, not the HTTP
// status, that must lead to the error.
TEST_F(PdfLocation, FailuresCarryTheKindsCode) {
  auto api = signed_in_api();
  struct Case {
    Kind kind;
    std::string method, path, code;
  };
  const std::vector<Case> cases = {
      {Kind::Receipt, "GET", "/webapi/accounts/t-p/receipts/1", "abaninja/receipt-url-failed"},
      {Kind::Invoice, "PATCH", "/accounts/t-p/documents/v2/invoices/1/actions/downloadPdf",
       "abaninja/invoice-url-failed"},
      {Kind::CreditNote, "PATCH", "/webapi/accounts/t-p/invoices/1", "abaninja/credit-note-url-failed"},
      {Kind::SupplierCreditNote, "GET", "/accounts/t-p/documents/v2/supplier-credit-notes/1",
       "abaninja/supplier-credit-note-url-failed"},
      {Kind::Journal, "GET", "/webapi/accounts/t-p/pagination/accounting/document/1", "abaninja/journal-url-failed"},
  };
  for (const auto& c : cases) {
    FixedAnswer a;
    a.status = 200;
    a.body = R"({"data":{}})";
    // No reset is needed between rounds, because each row has a path of its own and the prepared
    // answers cannot meet.
    standin().answer(c.method, c.path, a);
    domain::Document doc;
    doc.kind = c.kind;
    doc.remote_id = "1";
    auto r = api.get_download_url("t-p", doc);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code);
  }
}

}  // namespace
}  // namespace quillbox::abaninja::test
