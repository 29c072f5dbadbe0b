#include <algorithm>
#include <atomic>
#include <future>

#include "abaninja/api/paged.hpp"
#include "fixture.hpp"

namespace quillbox::abaninja::test {
namespace {

using testing::FixedAnswer;
using Kind = domain::DocumentKind;

// The expected request paths spell this id out as accounts/t-1, so changing it here breaks those
// literals.
const std::string kTenant = "t-1";

FixedAnswer fixed(int status, std::string body) {
  FixedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

nlohmann::json tenant(const std::string& uuid, const std::string& name) { return {{"uuid", uuid}, {"name", name}}; }

// The uuid is derived from the id, so receipt 43 has the uuid "u-43"; this lets a test see which
// of the two fields became the remote id.
nlohmann::json receipt(std::uint64_t id, const std::string& date, const std::string& number) {
  return {{"invoice_id", id},
          {"invoice_uuid", "u-" + std::to_string(id)},
          {"invoice_number", number},
          {"invoice_date", date}};
}

// Amount and reference are left out of the object unless given, whereas the currency defaults to
// CHF and takes an explicit std::nullopt to leave out.
nlohmann::json line(std::uint32_t booking, std::uint64_t document, const std::string& date,
                    std::optional<std::string> amount = std::nullopt, std::optional<std::string> currency = "CHF",
                    std::optional<std::string> reference = std::nullopt) {
  nlohmann::json j{{"booking_number", booking}, {"document_id", document}, {"valuta_date", date}};
  if (amount) j["amount"] = *amount;
  if (currency) j["currency_code"] = *currency;
  if (reference) j["reference"] = *reference;
  return j;
}

nlohmann::json year(std::uint64_t id, const std::string& first, const std::string& last) {
  return {{"id", id}, {"financial_year_start", first}, {"financial_year_end", last}};
}

class Api : public StandinTest {};

// Walks a table of replies to the accounts request. A 2xx status has its body parsed, while any
// other status in the table fails on the number alone, even when the body is not JSON. The
// failures share one error code, so the log text has to show the cause.
TEST_F(Api, SuccessIsAny2xxAndOtherStatusesAreNotRead) {
  auto api = signed_in_api();
  standin().add_account(tenant("a-1", "Alpha"));
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> message;  // none: success
  };
  // 299 and 300 sit on either side of the success boundary. The 299 reply also carries an unknown
  // key, which must not matter.
  const std::vector<Case> cases = {
      {299, R"({"data":[{"uuid":"x","name":"X"}],"extra":1})", std::nullopt},
      {300, "not json", "get-tenants-failed: HTTP status 300"},
      {404, "not json", "get-tenants-failed: HTTP status 404"},
      {500, "not json", "get-tenants-failed: HTTP status 500"},
      {200, "", "get-tenants-failed: invalid JSON"},
      {200, "<html>", "get-tenants-failed: invalid JSON"},
      {200, R"({"items":[]})", "get-tenants-failed: missing field `data`"},
      {200, R"({"data":[{"uuid":1,"name":"X"}]})", "get-tenants-failed: invalid type"},
  };
  for (const auto& k : cases) {
    standin().answer("GET", "/webapi/accounts", [&] {
      auto a = fixed(k.status, k.body);
      a.times = 1;
      return a;
    }());
    // A new mark for each case, so that a message logged by an earlier case cannot satisfy this
    // one's check.
    LogMark mark;
    auto r = api.get_tenants(std::nullopt);
    if (!k.message) {
      ASSERT_TRUE(r) << k.status;
      ASSERT_EQ(r->size(), 1u);
      // "x" comes from the fixed answer; getting "a-1" would mean the account added above had been
      // read instead.
      EXPECT_EQ((*r)[0].uuid, "x");
      continue;
    }
    ASSERT_FALSE(r) << k.status;
    EXPECT_EQ(r.error().code, "abaninja/get-tenants-failed");
    EXPECT_NE(mark.since().find(*k.message), std::string::npos) << mark.since();
  }
}

TEST_F(Api, EveryRequestCarriesTheBearerTokenAndJsonContentType) {
  auto api = signed_in_api();
  ASSERT_TRUE(api.get_tenants(std::nullopt));
  ASSERT_TRUE(api.has_advanced_accounting(kTenant));
  domain::Document doc;
  doc.kind = Kind::Invoice;
  doc.remote_id = "inv-1";
  ASSERT_TRUE(api.get_download_url(kTenant, doc));
  // The newest token is expected on all three requests, so a renewal between the calls would make
  // the test fail.
  const auto token = standin().issued_access_tokens().back();
  const auto sent = standin().requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token) << r.path;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.path;
    EXPECT_EQ(r.header("Cookie"), "") << r.path;
  }
}

// No token was applied to this client, so the call must fail before anything is sent; the empty
// request list shows that it did.
TEST_F(Api, TokenFailureSendsNothing) {
  auto oauth = oauth::OAuthClient::init(net::Client{}, oauth::abaninja_config());
  auto api = ApiHandler::init(oauth);
  auto r = api.get_tenants(".");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/login-required");
  EXPECT_TRUE(standin().requests().empty());
}

// Without a selector the accounts are listed, "." gives the companies of the first account, and an
// account's uuid gives the companies of that account.
TEST_F(Api, TenantSelectorChoosesAccountsOrCompanies) {
  auto api = signed_in_api();
  standin().add_account({{"uuid", "a-1"},
                         {"name", "First"},
                         {"initials", "FI"},
                         {"initials_color", "#fff"},
                         {"logo_url", "https://logo/1.png"},
                         {"locale", "fr_CH"}});
  standin().add_account(tenant("a-2", "Second"));
  standin().add_account(tenant("a-3", "Third"));
  // The locales cover three outcomes: fr_CH above reads as French, "DE" as German despite its
  // capitals, and "pt" gives no language. The explicit null for the initials must read as absent.
  standin().add_company("a-1", {{"uuid", "c-2"}, {"name", "Zeta"}, {"locale", "pt"}});
  standin().add_company("a-1", {{"uuid", "c-1"}, {"name", "Alpha"}, {"locale", "DE"}, {"initials", nullptr}});
  // Belongs to the second account, so it must be missing from the "." result and appear only for
  // "a-2".
  standin().add_company("a-2", tenant("c-9", "Other"));

  auto names = [](const std::vector<domain::Tenant>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t.name);
    return out;
  };
  auto accounts = api.get_tenants(std::nullopt);
  ASSERT_TRUE(accounts);
  EXPECT_EQ(names(*accounts), (std::vector<std::string>{"First", "Second", "Third"}));
  const auto& first = (*accounts)[0];
  EXPECT_EQ(first.initials, "FI");
  EXPECT_EQ(first.initials_color, "#fff");
  EXPECT_EQ(first.logo, "https://logo/1.png");
  EXPECT_EQ(first.language, domain::Language::French);
  EXPECT_FALSE((*accounts)[1].language);

  // Drops the earlier accounts request, so the list checked below holds just the two that "."
  // causes: the accounts, then the companies of a-1.
  standin().clear_requests();
  auto companies = api.get_tenants(".");
  ASSERT_TRUE(companies);
  // Zeta stays ahead of Alpha: companies keep the order they were added in and are not sorted by
  // name.
  EXPECT_EQ(names(*companies), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_FALSE((*companies)[0].language);
  EXPECT_EQ((*companies)[1].language, domain::Language::German);
  EXPECT_FALSE((*companies)[1].initials);
  const auto sent = standin().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/webapi/accounts");
  EXPECT_EQ(sent[1].path, "/webapi/accounts/a-1/companies");

  auto other = api.get_tenants("a-2");
  ASSERT_TRUE(other);
  EXPECT_EQ(names(*other), (std::vector<std::string>{"Other"}));

  // Without accounts there is no first one whose companies could be asked for. That is a success
  // with an empty list after a single request, not an error.
  standin().reset();
  auto fresh = signed_in_api();
  auto none = fresh.get_tenants(".");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(standin().requests().size(), 1u);
}

// The command takes its handler from the shared state: a new state fails with login-required, and
// the same state serves the call once SignedIn is set.
TEST_F(Api, TenantsCommandNeedsASignedInAccount) {
  AbaninjaStateMutex state;
  LogMark mark;
  auto r = abaninja_tenants(state, ".");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "abaninja/login-required");
  EXPECT_NE(mark.since().find("login-required: Abaninja user is not signed in"), std::string::npos);
  state.lock()->set(AbaninjaState::SignedIn{signed_in_api()});
  standin().add_account(tenant("a-1", "Alpha"));
  auto ok = abaninja_tenants(state, std::nullopt);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1u);
}

// Only a list holding exactly "Starter" counts as not advanced. Case and trailing blanks matter in
// the comparison, and an empty list counts as advanced.
TEST_F(Api, AdvancedAccountingIsEverythingButStarterAlone) {
  auto api = signed_in_api();
  struct Case {
    std::vector<std::string> modules;
    bool advanced;
  };
  const std::vector<Case> cases = {
      {{"Starter"}, false},  {{"starter"}, true}, {{"Starter "}, true}, {{}, true}, {{"Starter", "Accounting"}, true},
      {{"Accounting"}, true}};
  for (const auto& c : cases) {
    standin().set_modules(kTenant, c.modules);
    auto r = api.has_advanced_accounting(kTenant);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.advanced) << c.modules.size();
  }
  // A failing module query has no error code of its own; it is reported under the journal's.
  standin().answer("GET", "/webapi/accounts/t-1/definitions/modules", fixed(500, ""));
  auto failed = api.has_advanced_accounting(kTenant);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "abaninja/get-journal-failed");
}

// 2500 entries at 1000 a page take three requests, the last one bringing 500. Comparing the
// numbers one by one would expose a swapped, repeated or dropped page.
TEST_F(Api, ReceiptsAreReadPageByPageInReplyOrder) {
  auto api = signed_in_api();
  std::vector<nlohmann::json> entries;
  for (int i = 0; i < 2500; ++i) entries.push_back(receipt(100000 + i, "2024-02-01", "ER-" + std::to_string(i)));
  standin().set_report(kTenant, "receipts", entries);
  // The final argument chooses the remote id, here the numeric id as text; the invoice calls
  // further down pass the uuid instead.
  auto docs = api.get_docs(kTenant, "receipts", Kind::Receipt, day(2024, 1, 1), day(2024, 12, 31),
                           "abaninja/get-receipts-failed",
                           [](const api::json::AbaInvoice& e) { return std::to_string(e.invoice_id); });
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 2500u);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ((*docs)[i].number, "ER-" + std::to_string(i));
  EXPECT_EQ((*docs)[0].remote_id, "100000");
  const auto sent = standin().requests_to("/webapi/accounts/t-1/pagination/reports/receipts");
  ASSERT_EQ(sent.size(), 3u);
  for (int p = 1; p <= 3; ++p)
    EXPECT_EQ(sent[p - 1].query,
              "date_range_from=2024-01-01&date_range_to=2024-12-31&status=all&direction=ASC"
              "&per_page=1000&sort=invoice_date&page=" +
                  std::to_string(p));
}

TEST_F(Api, PagingStopsWhereTheReplySays) {
  auto api = signed_in_api();
  const std::string path = "/webapi/accounts/t-1/pagination/reports/invoices";
  struct Case {
    std::string reply;
    std::size_t requests;
  };
  const std::string one = receipt(1, "2024-01-05", "RE-1").dump();
  const std::vector<Case> cases = {
      {R"({"data":[],"meta":{"max_page":0,"total_entries":0}})", 1},
      {R"({"data":[],"meta":{"max_page":1,"total_entries":0}})", 1},
      {R"({"data":[]})", 1},
      {R"({"data":[)" + one + R"(],"meta":{"max_page":3,"total_entries":2500}})", 3},
      // No page after one without data, whatever max_page says.
      {R"({"data":[],"meta":{"max_page":3,"total_entries":2500}})", 1},
      // total_entries is not believed: max_page alone says how far to read.
      {R"({"data":[)" + one + R"(],"meta":{"max_page":3,"total_entries":0}})", 3},
      {R"({"data":[)" + one + R"(],"meta":{"max_page":3,"total_entries":1500}})", 3},
      {R"({"data":[)" + one + R"(],"meta":{"max_page":2,"total_entries":9000}})", 2},
  };
  for (const auto& c : cases) {
    standin().clear_requests();
    // Every page answers the same paging block.
    standin().answer("GET", path, fixed(200, c.reply));
    auto docs =
        api.get_docs(kTenant, "invoices", Kind::Invoice, day(2024, 1, 1), day(2024, 1, 31),
                     "abaninja/get-invoices-failed", [](const api::json::AbaInvoice& e) { return e.invoice_uuid; });
    ASSERT_TRUE(docs) << c.reply;
    EXPECT_EQ(standin().requests_to(path).size(), c.requests) << c.reply;
    standin().reset();
    api = signed_in_api();
  }
}

// 4294967295 entries at 1000 a page would still allow 4294968 pages, so neither figure in the
// reply ends the loop soon. The read must then fail with the list's own code instead of returning
// a shortened list as if it were complete.
TEST_F(Api, AListClaimingBillionsOfPagesFailsInsteadOfReadingForever) {
  auto api = signed_in_api();
  const std::string path = "/webapi/accounts/t-1/pagination/reports/receipts";
  const std::string page = R"({"data":[)" + receipt(1, "2024-01-05", "ER-1").dump() +
                           R"(],"meta":{"max_page":4294967295,"total_entries":4294967295}})";
  standin().answer("GET", path, fixed(200, page));
  LogMark mark;
  auto docs = api.get_docs(kTenant, "receipts", Kind::Receipt, day(2024, 1, 1), day(2024, 12, 31),
                           "abaninja/get-receipts-failed",
                           [](const api::json::AbaInvoice& e) { return std::to_string(e.invoice_id); });
  ASSERT_FALSE(docs);
  EXPECT_EQ(docs.error().code, "abaninja/get-receipts-failed");
  // An upper bound, not an exact count: giving up before the limit is reached passes as well.
  EXPECT_LE(standin().requests_to(path).size(), std::size_t{api::kMaxPages});
  EXPECT_NE(mark.since().find("get-receipts-failed: the list claims"), std::string::npos) << mark.since();

  // The journal is read through the same paging.
  standin().set_accounting_years(kTenant, {year(24, "2024-01-01", "2024-12-31")});
  const std::string journal_path = "/webapi/accounts/t-1/pagination/accounting/journal/24";
  standin().answer("GET", journal_path,
                   fixed(200, R"({"data":[)" + line(1, 7, "2024-02-01").dump() +
                                  R"(],"meta":{"max_page":4294967295,"total_entries":4294967295}})"));
  auto journal = api.get_journal_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().code, "abaninja/get-journal-failed");
  EXPECT_LE(standin().requests_to(journal_path).size(), std::size_t{api::kMaxPages});
}

// The reply is well-formed and has a valid data list. The 100'000 nested arrays sit under a key
// that is not otherwise used, and must still be enough to reject the whole reply.
TEST_F(Api, RepliesNestedTooDeepFailWithTheRequestsCode) {
  auto api = signed_in_api();
  const std::string deep = R"({"data":[],"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  standin().answer("GET", "/webapi/accounts", fixed(200, deep));
  LogMark mark;
  auto tenants = api.get_tenants(std::nullopt);
  ASSERT_FALSE(tenants);
  EXPECT_EQ(tenants.error().code, "abaninja/get-tenants-failed");
  EXPECT_NE(mark.since().find("nested deeper than"), std::string::npos) << mark.since();
}

// Pins the order of the returned documents as well as that of the requests. Within a kind the
// reply order is kept: scn-b comes first although a plain sort by uuid, number or date would put
// scn-a ahead.
TEST_F(Api, DocumentsAreGatheredInTheirFixedOrder) {
  auto api = signed_in_api();
  // A second module beside Starter makes the tenant advanced, which brings in the supplier credit
  // notes.
  standin().set_modules(kTenant, {"Starter", "Accounting"});
  standin().set_supplier_credit_notes(
      kTenant, {{{"uuid", "scn-b"}, {"invoice_number", "LG-2"}, {"invoice_date", "2024-01-20"}},
                {{"uuid", "scn-a"}, {"invoice_number", "LG-1"}, {"invoice_date", "2024-01-10"}}});
  standin().set_report(kTenant, "receipts", {receipt(42, "2024-01-05", "ER-1")});
  standin().set_report(kTenant, "invoices", {receipt(43, "2024-01-06", "RE-1")});
  standin().set_report(kTenant, "credit_notes", {receipt(44, "2024-01-07", "GS-1")});
  standin().set_accounting_years(kTenant, {year(9, "2024-01-01", "2024-12-31")});
  standin().set_journal(kTenant, 9, {line(5, 77, "2024-01-08")});
  domain::DownloadConfig config;
  config.tenant_id = kTenant;
  config.range_from = day(2024, 1, 1);
  config.range_to = day(2024, 1, 31);
  auto docs = api.get_documents(config);
  ASSERT_TRUE(docs) << docs.error().code;
  ASSERT_EQ(docs->size(), 6u);
  // The remote id comes from a different field by kind: the uuid for supplier credit notes and
  // invoices, the numeric id for receipts and credit notes, and the document id, not the booking
  // number 5, for the journal.
  const std::vector<std::pair<Kind, std::string>> expected = {{Kind::SupplierCreditNote, "scn-b"},
                                                              {Kind::SupplierCreditNote, "scn-a"},
                                                              {Kind::Receipt, "42"},
                                                              {Kind::Invoice, "u-43"},
                                                              {Kind::CreditNote, "44"},
                                                              {Kind::Journal, "77"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*docs)[i].kind, expected[i].first) << i;
    EXPECT_EQ((*docs)[i].remote_id, expected[i].second) << i;
  }
  const auto sent = standin().requests();
  std::vector<std::string> paths;
  for (const auto& r : sent) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/webapi/accounts/t-1/definitions/modules",
                       "/webapi/accounts/t-1/pagination/suppliers/supplier-credit-notes",
                       "/webapi/accounts/t-1/pagination/reports/receipts",
                       "/webapi/accounts/t-1/pagination/reports/invoices",
                       "/webapi/accounts/t-1/pagination/reports/credit_notes",
                       "/webapi/accounts/t-1/accounting_years",
                       "/webapi/accounts/t-1/pagination/accounting/journal/9",
                   }));
  // Index 1 is the supplier credit note request and index 6 the journal, as in the path list
  // above. The square brackets in the parameter names must arrive percent-encoded as %5B and %5D.
  EXPECT_EQ(sent[1].query,
            "sort=raw_invoice_date&direction=DESC&page=1&per_page=1000"
            "&extend_search%5Braw_invoice_date_DATE_FROM%5D=2024-01-01"
            "&extend_search%5Braw_invoice_date_DATE_TO%5D=2024-01-31&active_search=extend");
  EXPECT_EQ(sent[6].query,
            "page=1&per_page=1000&extend_search%5Bvaluta_date_DATE_FROM%5D=2024-01-01"
            "&extend_search%5Bvaluta_date_DATE_TO%5D=2024-01-31&show_year=1&canceled_bookings=1&show_twisted=1");
}

// Starter alone skips the supplier credit notes, but the accounting years are still asked for.
TEST_F(Api, StarterTenantGetsNoSupplierCreditNoteRequest) {
  auto api = signed_in_api();
  standin().set_modules(kTenant, {"Starter"});
  standin().set_report(kTenant, "receipts", {receipt(1, "2024-01-05", "ER-1")});
  auto docs = api.get_documents(kTenant, day(2024, 1, 1), day(2024, 1, 31));
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->size(), 1u);
  EXPECT_TRUE(standin().requests_to("/webapi/accounts/t-1/pagination/suppliers").empty());
  EXPECT_EQ(standin().requests_to("/webapi/accounts/t-1/accounting_years").size(), 1u);
}

// Fails at three points: the module query, an entry on a later page, and a list request. Each time
// the code of the first failure is returned, and the request counts of the first two show that
// later steps were not started.
TEST_F(Api, FirstFailureEndsTheGathering) {
  auto api = signed_in_api();
  standin().answer("GET", "/webapi/accounts/t-1/definitions/modules", fixed(503, ""));
  auto modules_failed = api.get_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(modules_failed);
  EXPECT_EQ(modules_failed.error().code, "abaninja/get-journal-failed");
  EXPECT_EQ(standin().requests().size(), 1u);

  standin().reset();
  api = signed_in_api();
  standin().set_modules(kTenant, {"Starter"});
  standin().set_report(kTenant, "receipts", {receipt(1, "2024-01-05", "ER-1")});
  std::vector<nlohmann::json> invoices;
  // A thousand good entries fill the first page and push the bad one onto the second. Its date has
  // a time attached, which must be refused. Two invoice requests show that the second page was
  // really fetched before the failure.
  for (int i = 0; i < 1000; ++i) invoices.push_back(receipt(10 + i, "2024-02-01", "RE"));
  invoices.push_back(receipt(5000, "2024-02-01T00:00:00", "RE-bad"));
  standin().set_report(kTenant, "invoices", invoices);
  auto bad_date = api.get_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(bad_date);
  EXPECT_EQ(bad_date.error().code, "abaninja/parse-date-failed");
  EXPECT_EQ(standin().requests_to("/webapi/accounts/t-1/pagination/reports/invoices").size(), 2u);
  EXPECT_TRUE(standin().requests_to("/webapi/accounts/t-1/pagination/reports/credit_notes").empty());
  EXPECT_TRUE(standin().requests_to("/webapi/accounts/t-1/accounting_years").empty());

  // Receipts are gathered before invoices, so this failure is reported ahead of the bad invoice
  // date that is still in place.
  standin().answer("GET", "/webapi/accounts/t-1/pagination/reports/receipts", fixed(500, ""));
  auto list_failed = api.get_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_FALSE(list_failed);
  EXPECT_EQ(list_failed.error().code, "abaninja/get-receipts-failed");
}

// No modules, reports or years are set up: empty lists are a success, and the accounting years are
// still requested once.
TEST_F(Api, EmptyTenantStillAsksForItsJournal) {
  auto api = signed_in_api();
  auto docs = api.get_documents(kTenant, day(2024, 1, 1), day(2024, 12, 31));
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->empty());
  EXPECT_EQ(standin().requests_to("/webapi/accounts/t-1/accounting_years").size(), 1u);
}

// A sleep of two hours: the service's clock runs on; ours either counts it (as CLOCK_BOOTTIME
// does) or stops (as CLOCK_MONOTONIC does in suspend).
TEST_F(Api, TokenExpiredDuringASleepIsRefreshedAndTheRequestRepeatedOnce) {
  struct Case {
    const char* what;
    bool clock_counts_sleep;
    bool api_refuses_every_token;
    std::size_t api_requests;
    std::size_t refreshes;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"clock that counts the sleep: refreshed before the request", true, false, 1, 1, true},
      {"clock stopped in the sleep: the 401 is met with one refresh and one repeat", false, false, 2, 1, true},
      {"a token refused after its refresh is not refreshed again", false, true, 2, 1, false},
  };
  for (const auto& k : cases) {
    standin().reset();
    std::atomic<std::int64_t> now{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
    auto oauth = oauth::OAuthClient::init(net::Client{}, oauth::abaninja_config(),
                                          [&now] { return std::chrono::nanoseconds(now.load()); });
    const auto t = standin().issue_tokens(300);
    oauth->apply_response({t.access_token, t.expires_in, t.refresh_token});
    auto api = ApiHandler::init(oauth);
    standin().set_modules(kTenant, {"Starter"});

    standin().advance_clock(std::chrono::hours(2));
    if (k.clock_counts_sleep) now += std::chrono::nanoseconds(std::chrono::hours(2)).count();
    if (k.api_refuses_every_token)
      standin().answer("GET", "/webapi/accounts/t-1/definitions/modules", fixed(401, R"({"message":"no"})"));

    auto r = api.has_advanced_accounting(kTenant);
    EXPECT_EQ(r.has_value(), k.ok) << k.what << (r ? "" : " " + r.error().code);
    if (!k.ok) {
      EXPECT_EQ(r.error().code, "abaninja/get-journal-failed") << k.what;
    }
    const auto sent = standin().requests_to("/webapi/accounts/t-1/definitions/modules");
    EXPECT_EQ(sent.size(), k.api_requests) << k.what;
    EXPECT_EQ(standin().token_requests("refresh_token"), k.refreshes) << k.what;
    // Whatever was sent after the refresh carried the refreshed token.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + standin().issued_access_tokens().back()) << k.what;
  }
}

// Runs `call` on a thread of its own while its request hangs at the stand-in, and answers
// whether abaninja_is_signed_in answered meanwhile (within a bound far above its own time).
template <class Call>
bool signed_in_answers_while(AbaninjaStateMutex& state, const std::string& hanging_path, Call call) {
  standin().stall(hanging_path);
  auto hanging = std::async(std::launch::async, call);
  wait_for_request(hanging_path);
  auto quick = std::async(std::launch::async, [&] { return abaninja_is_signed_in(state); });
  const bool answered = quick.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  standin().unstall();
  hanging.wait();
  EXPECT_TRUE(*quick.get());
  return answered;
}

TEST_F(Api, IsSignedInAnswersWhileAnotherCommandsRequestHangs) {
  AbaninjaStateMutex state;
  state.lock()->set(AbaninjaState::SignedIn{signed_in_api()});
  EXPECT_TRUE(signed_in_answers_while(state, "/webapi/accounts", [&] { return abaninja_tenants(state, "."); }))
      << "tenant list";
  EXPECT_TRUE(signed_in_answers_while(state, "/realms/common/protocol/openid-connect/auth", [&] {
    (void)abaninja_sign_in(state, "user@example.ch", "correct horse");
  })) << "sign-in";
}

TEST_F(Api, StoppingARequestAlsoEndsTheTokenRefreshItWaitsFor) {
  const std::string token_path = "/realms/common/protocol/openid-connect/token";
  std::stop_source stop;
  auto api = signed_in_api(0).with_stop(stop.get_token());
  standin().stall(token_path);
  auto call = std::async(std::launch::async, [&] { return api.has_advanced_accounting(kTenant); });
  wait_for_request(token_path);
  stop.request_stop();
  const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  standin().unstall();
  EXPECT_TRUE(ended) << "a cancelled download would wait for the refresh";
  EXPECT_FALSE(call.get());
  EXPECT_TRUE(standin().requests_to("/webapi/").empty());
}

TEST_F(Api, ASlowOlderSignInDoesNotReplaceANewerOne) {
  AbaninjaStateMutex state;
  const std::string auth = "/realms/common/protocol/openid-connect/auth";
  standin().delay(auth, std::chrono::milliseconds(3000));
  auto older =
      std::async(std::launch::async, [&] { return abaninja_sign_in(state, "user@example.ch", "correct horse"); });
  wait_for_request(auth);
  standin().delay(auth, std::chrono::milliseconds(0));
  auto newer = abaninja_sign_in(state, "user@example.ch", "correct horse");
  ASSERT_TRUE(newer) << newer.error().code;
  auto old_answer = older.get();
  ASSERT_TRUE(old_answer) << old_answer.error().code;
  // The newer sign-in exchanged its code first: its token is the first handed out.
  const auto issued = standin().issued_access_tokens();
  ASSERT_EQ(issued.size(), 2u);
  standin().clear_requests();
  ASSERT_TRUE(abaninja_tenants(state, std::nullopt));
  const auto sent = standin().requests_to("/webapi/accounts");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + issued[0]);
}

// The test counts on nothing listening at port 9 of the loopback address, so the connection fails.
// The result must be the shared network code, not the one passed to get, and the log must not
// reveal host and port.
TEST_F(Api, UnreachableApiIsANetworkIssueWithoutTheAddress) {
  auto oauth = oauth::OAuthClient::init(net::Client{}, oauth::abaninja_config());
  // A token is applied by hand so that the call gets past the login check and really tries to
  // connect.
  oauth->apply_response({"tok", 300, "ref"});
  auto api = ApiHandler::init(oauth);
  LogMark mark;
  auto r = api.get<std::vector<std::string>>("http://127.0.0.1:9/webapi/accounts/x/definitions/modules",
                                             "abaninja/get-journal-failed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "shared/network-issues");
  EXPECT_EQ(mark.since().find("127.0.0.1:9"), std::string::npos) << mark.since();
}

}  // namespace
}  // namespace quillbox::abaninja::test
