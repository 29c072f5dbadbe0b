/*
 * Feeds literal reply texts and hand-built records to the JSON readers and the converters, and
 * compares the values or errors that come back. The two halves meet in the record structs: reading
 * checks ids, field types, repeated keys and nesting, while dates and amounts stay plain text
 * until conversion. That is why a record dated "d" or with an empty amount can be read here,
 * though the same text yields no date or amount later. The date tests also check the log, so each
 * takes a mark before it parses and looks at what was written after it.
 */
#include "abaninja/api/convert.hpp"
#include "abaninja/api/json.hpp"
#include "fixture.hpp"
#include "net/json_depth.hpp"
#include "oauth/client.hpp"
#include "oauth/json_reader.hpp"

namespace quillbox::abaninja::test {
namespace {

namespace json = api::json;

// The inner braces around the entry make a one-element array, so the reply has the form
// {"data":[entry]} that the list readers expect.
std::string page_of(const nlohmann::json& entry) { return nlohmann::json{{"data", {entry}}}.dump(); }

// A complete record that reads without error. Tests change or erase one key of it, so a refusal
// can be put down to that key alone.
nlohmann::json invoice() {
  return {{"invoice_id", 7},         {"invoice_uuid", "u-7"}, {"invoice_number", "R-1"}, {"invoice_date", "2024-01-31"},
          {"receiver", "Muster AG"}, {"amount", "12.50"},     {"currency_code", "CHF"}};
}

TEST(Records, EnvelopeIsReadStrictly) {
  struct Case {
    std::string body;
    bool readable;
  };
  // An absent or null "meta" is accepted, but a "meta" object must carry both of its counts.
  // "data" is required, must not be null and may appear once only, while an unknown key such as
  // "links" does no harm.
  const std::vector<Case> cases = {
      {R"({"data":[]})", true},
      {R"({"data":[],"meta":null})", true},
      {R"({"data":[],"meta":{"max_page":3,"total_entries":2500},"links":{}})", true},
      {R"({"data":[],"meta":{"max_page":3}})", false},
      {R"({"data":[],"meta":{"total_entries":3}})", false},
      {R"({"meta":{"max_page":1,"total_entries":0}})", false},
      {R"({"data":null})", false},
      {R"({"data":[],"data":[]})", false},
      {R"([])", false},
      {"", false},
      {"<html>", false},
  };
  for (const auto& c : cases) {
    auto r = json::parse_response<std::vector<json::AbaInvoice>>(c.body);
    EXPECT_EQ(r.has_value(), c.readable) << c.body << (r ? "" : " -> " + r.error());
  }
  auto paged =
      json::parse_response<std::vector<json::AbaInvoice>>(R"({"data":[],"meta":{"max_page":3,"total_entries":2500}})");
  ASSERT_TRUE(paged && paged->meta);
  EXPECT_EQ(paged->meta->max_page, 3u);
  // A null "meta" ends up as an empty optional, not as a paging record filled with zeros.
  EXPECT_FALSE(json::parse_response<std::vector<json::AbaInvoice>>(R"({"data":[],"meta":null})")->meta);
}

TEST(Records, FieldTypesAndRangesAreChecked) {
  struct Case {
    const char* key;
    nlohmann::json value;
    bool readable;
  };
  // Amounts and invoice numbers must be JSON strings, so 12.5 and 17 are refused. The id must be
  // an unsigned whole number: 0 and 18446744073709551615, the largest 64-bit value, pass, while
  // -1, 1.5 and "7" do not.
  const std::vector<Case> cases = {
      {"amount", 12.5, false},    {"amount", nullptr, true},
      {"amount", "", true},       {"invoice_number", 17, false},
      {"invoice_id", -1, false},  {"invoice_id", 1.5, false},
      {"invoice_id", "7", false}, {"invoice_id", 18446744073709551615ull, true},
      {"invoice_id", 0, true},    {"receiver", true, false},
  };
  for (const auto& c : cases) {
    auto entry = invoice();
    entry[c.key] = c.value;
    auto r = json::parse_response<std::vector<json::AbaInvoice>>(page_of(entry));
    EXPECT_EQ(r.has_value(), c.readable) << c.key << "=" << c.value.dump();
  }
  // The largest id must come back digit for digit, which a detour through a double would not
  // allow. The record also leaves out receiver, amount and currency, which shows that these may be
  // absent.
  auto big = json::parse_response<std::vector<json::AbaInvoice>>(
      R"({"data":[{"invoice_id":18446744073709551615,"invoice_uuid":"u","invoice_number":"n","invoice_date":"d"}]})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->data[0].invoice_id, 18446744073709551615ull);
  EXPECT_FALSE(big->data[0].receiver);

  auto missing = invoice();
  missing.erase("invoice_uuid");
  EXPECT_FALSE((json::parse_response<std::vector<json::AbaInvoice>>(page_of(missing))));

  // An empty string is a value of its own: the receiver is present and empty, unlike the missing
  // receiver above.
  auto empty = invoice();
  empty["receiver"] = "";
  auto present = json::parse_response<std::vector<json::AbaInvoice>>(page_of(empty));
  ASSERT_TRUE(present);
  ASSERT_TRUE(present->data[0].receiver);
  EXPECT_EQ(*present->data[0].receiver, "");

  // Written as raw text because a JSON object built in memory holds each key once and could not
  // carry the repetition.
  const std::string dup =
      R"({"data":[{"invoice_id":1,"invoice_id":2,"invoice_uuid":"u","invoice_number":"n","invoice_date":"d"}]})";
  auto twice = json::parse_response<std::vector<json::AbaInvoice>>(dup);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `invoice_id`"), std::string::npos);
}

// A repeated key is refused where the reader takes a value from it, since one of the two values
// would have to win silently. Keys that are not read may repeat at any depth shown here, because
// the result stays the same.
TEST(Records, RepeatedKeysFailAReplyOnlyWhereTheyChangeWhatIsRead) {
  const std::string entry = R"("invoice_id":1,"invoice_uuid":"u","invoice_number":"n","invoice_date":"d")";
  struct Case {
    std::string what, body;
    std::string refused;  // the repeated key named, or "" when the reply is read
  };
  const std::vector<Case> cases = {
      {"unread key of a record", R"({"data":[{)" + entry + R"(,"status":1,"status":2}]})", ""},
      {"unread key of the envelope", R"({"data":[{)" + entry + R"(}],"links":{},"links":{}})", ""},
      {"inside an unread key", R"({"data":[{)" + entry + R"(,"extra":{"a":1,"a":[{"b":1,"b":2}]}}]})", ""},
      {"inside an unread envelope key", R"({"data":[],"links":{"next":null,"next":"x"}})", ""},
      // The first value of "x" is replaced; no record read later may be taken for it.
      {"replaced unread object", R"({"x":{"invoice_id":1,"invoice_id":2},"x":0,"data":[{)" + entry + R"(}]})", ""},
      {"listed key of a record", R"({"data":[{)" + entry + R"(,"invoice_number":"m"}]})", "invoice_number"},
      {"optional listed key", R"({"data":[{)" + entry + R"(,"receiver":"a","receiver":null}]})", "receiver"},
      {"envelope data", R"({"data":[],"data":[{)" + entry + R"(}]})", "data"},
      {"envelope meta", R"({"data":[],"meta":null,"meta":{"max_page":9,"total_entries":9000}})", "meta"},
      {"paging field", R"({"data":[],"meta":{"max_page":1,"max_page":9,"total_entries":9000}})", "max_page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = json::parse_response<std::vector<json::AbaInvoice>>(c.body);
    // An empty name in the table means the reply must be read, so there is no error text to check
    // and the loop moves on.
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("duplicate field `" + c.refused + "`"), std::string::npos) << r.error();
  }
  auto read =
      json::parse_response<std::vector<json::AbaInvoice>>(R"({"data":[{)" + entry + R"(,"status":1,"status":2}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data.at(0).invoice_number, "n");
  // The same holds in attachment lists and single records.
  EXPECT_TRUE(json::parse_response<json::AbaDocuments>(
      R"({"data":{"documents":[{"documentUrl":"a","name":"x","name":"y"}],"id":1,"id":2}})"));
  EXPECT_FALSE(json::parse_response<json::AbaDocuments>(R"({"data":{"documents":[],"documents":[]}})"));
}

TEST(Records, ANulByteIsTrailingTextForEveryStrictReader) {
  using namespace std::string_literals;
  // The JSON library stops at a NUL as at the end of the text; what follows must not be ignored.
  for (const std::string& text : {"123\0"s, "{}\0{}"s, "[1] \0 "s, "\0"s, "\"a\"\0"s}) {
    // The s suffix on these texts keeps their full length. Built from a plain character pointer,
    // each string would end before its first NUL and the case would test nothing.
    auto r = oauth::json_reader::parse_strict(text);
    EXPECT_FALSE(r) << ::testing::PrintToString(text);
  }
  auto receipt = json::parse_response<json::AbaReceipt>(R"({"data":{"pdf_url":"https://a/x.pdf"}})"s + "\0garbage"s);
  ASSERT_FALSE(receipt);
  // The receipt text is 38 bytes long, so the NUL is byte 39 counted from one. The error points at
  // the NUL itself, not at the text behind it.
  EXPECT_EQ(receipt.error(), "invalid JSON (parse error 101) at byte 39");
  EXPECT_FALSE(json::parse_response<std::vector<json::AbaInvoice>>(R"({"data":[]})"s + "\0"s));
  const std::string token = R"({"access_token":"a","expires_in":300,"refresh_token":"r"})";
  ASSERT_TRUE(oauth::read_token_response(token));
  // Two complete token replies joined by a NUL. Stopping at the NUL would accept the first and
  // drop the second without a word.
  EXPECT_FALSE(oauth::read_token_response(token + "\0"s + token));
  // A NUL inside a string is written escaped, and read.
  auto escaped = oauth::json_reader::parse_strict(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->value[0].get<std::string>(), "a\0b"s);
}

// Gives balanced brackets, for example "[[]]" for a depth of 2.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Records, RepliesNestedDeeperThanTheLimitAreRefused) {
  // The envelope itself is one level, its "extra" array the rest.
  const auto body = [](std::size_t extra_depth) { return R"({"data":[],"extra":)" + nested(extra_depth) + "}"; };
  // The envelope adds one level to the array, so 511 nested arrays reach exactly 512 levels, the
  // deepest reply still read.
  EXPECT_TRUE(json::parse_response<std::vector<json::AbaInvoice>>(body(net::kMaxJsonDepth - 1)));
  // The first depth is one level over the limit, 513 with the envelope. The second is far beyond
  // it and must still come back as an ordinary error.
  for (std::size_t depth : {net::kMaxJsonDepth, std::size_t{100'000}}) {
    auto r = json::parse_response<std::vector<json::AbaInvoice>>(body(depth));
    ASSERT_FALSE(r) << depth;
    EXPECT_NE(r.error().find("nested deeper than 512"), std::string::npos) << r.error();
  }
}

TEST(Records, JournalLinesAndAttachmentLists) {
  // Both numbers are passed as JSON values, so a case can hold one that does not fit the field.
  auto line = [](nlohmann::json booking, nlohmann::json document) {
    return nlohmann::json{{"booking_number", booking}, {"document_id", document}, {"valuta_date", "2024-01-01"}};
  };
  EXPECT_TRUE((json::parse_response<std::vector<json::AbaJournalEntry>>(page_of(line(1, 0)))));
  EXPECT_TRUE((json::parse_response<std::vector<json::AbaJournalEntry>>(page_of(line(4294967295u, 1)))));
  // 4294967295 is the largest unsigned 32-bit number and is read above. One more must be refused,
  // because cutting it to 32 bits would turn it into booking 0.
  EXPECT_FALSE((json::parse_response<std::vector<json::AbaJournalEntry>>(page_of(line(4294967296ull, 1)))));
  auto docs = json::parse_response<json::AbaDocuments>(R"({"data":{"documents":[]}})");
  ASSERT_TRUE(docs);
  EXPECT_TRUE(docs->data.documents.empty());
  EXPECT_FALSE(json::parse_response<json::AbaDocuments>(R"({"data":{"documents":[{"name":"x"}]}})"));
  // Each element of a list is checked, not just the first: the number in second place fails the
  // whole reply.
  EXPECT_FALSE((json::parse_response<std::vector<std::string>>(R"({"data":["Starter",1]})")));
}

TEST(Records, ReadingFaultsNeverQuoteTheBody) {
  // The text breaks off after the value, so this is a syntax error. The case below is well-formed
  // with the wrong type, and neither message may repeat what the reply held.
  auto r = json::parse_response<json::AbaReceipt>(R"({"data":{"pdf_url":"secret-value" )");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("secret-value"), std::string::npos) << r.error();
  auto t = json::parse_response<json::AbaReceipt>(R"({"data":{"pdf_url":42}})");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().find("42"), std::string::npos) << t.error();
}

TEST(Records, PatchBodyIsCompactWithKeysInOrder) {
  json::AbaPatch p;
  p.invoice_date = "2024-03-05";
  // The whole text is compared, so an added space, another key order or an extra key fails the
  // test. The action appears although only the date was set.
  EXPECT_EQ(*json::write_patch(p), R"({"action":"downloadPdf","invoice_date":"2024-03-05"})");
}

TEST(Convert, EntryDatesInEveryFormatTheServiceWrites) {
  LogMark mark;
  for (const char* text : {"31.01.2024", "31-01-2024", "01/31/2024", "2024-01-31"}) {
    auto d = api::convert::parse_entry_date(text);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(*d, day(2024, 1, 31)) << text;
  }
  // The separator decides the order: with dashes the day comes first, giving 1 February, and with
  // slashes the month comes first, giving 2 January. Days above 12 cannot show a mix-up, hence
  // this pair.
  EXPECT_EQ(*api::convert::parse_entry_date("01-02-2024"), day(2024, 2, 1));
  EXPECT_EQ(*api::convert::parse_entry_date("01/02/2024"), day(2024, 1, 2));
  EXPECT_EQ(mark.since().find("parse-date-failed"), std::string::npos) << mark.since();

  for (const char* bad : {"2024-01-31T10:00:00", "2024-02-30", "31.1.24x", "", "2024/01/31", " 2024-01-31"}) {
    // A new mark for each text, so that the message of an earlier failure cannot satisfy the check
    // for this one.
    LogMark m;
    auto d = api::convert::parse_entry_date(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().code, "abaninja/parse-date-failed");
    const std::string logged = m.since();
    // The closing newline in the expected text shows that the input is logged in full with nothing
    // after it. For the empty string the message ends right after the blank.
    EXPECT_NE(logged.find(std::string("parse-date-failed: Could not parse string into date ") + bad + "\n"),
              std::string::npos)
        << logged;
  }
  EXPECT_FALSE(api::convert::try_parse_iso_date("31.01.2024"));
}

TEST(Convert, AmountsReadAsDecimalNumbersOrNotAtAll) {
  struct Case {
    const char* text;
    std::optional<double> amount;
  };
  // The whole text must be a plain finite number: blanks, grouping marks and a decimal comma yield
  // no amount. Words such as "nan" and "inf" are refused too, as is 1e400, which is too large for
  // a double.
  const Case cases[] = {
      {"12.50", 12.5},
      {"-7", -7.0},
      {"+3.25", 3.25},
      {"1e3", 1000.0},
      {"12,50", {}},
      {"1'000.00", {}},
      {"1,000.00", {}},
      {"", {}},
      {"CHF 5", {}},
      {" 5", {}},
      {"5 ", {}},
      {"0.1", 0.1},
      {"150000.01", 150000.01},
      {"9999999.99", 9999999.99},
      {"nan", {}},
      {"NaN", {}},
      {"-nan", {}},
      {"inf", {}},
      {"+INF", {}},
      {"-Infinity", {}},
      {"infinity", {}},
      {"1e400", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(api::convert::parse_amount(c.text), c.amount) << c.text;
}

TEST(Convert, AFiveDigitYearIsAnUnreadableDate) {
  // Reading just four digits would take "01-02-20245" for the year 2024. The year must have
  // exactly four, so "024" and "24" fail as well.
  for (const char* bad : {"01-02-20245", "01.02.20245", "02/01/20245", "20245-01-02", "024-01-02", "1.2.24"}) {
    LogMark m;
    auto d = api::convert::parse_entry_date(bad);
    // The message reads the date only when the assertion fails, which is exactly when there is one
    // to read.
    ASSERT_FALSE(d) << bad << " read as year " << static_cast<int>(d->year());
    EXPECT_EQ(d.error().code, "abaninja/parse-date-failed");
    EXPECT_NE(m.since().find(std::string("Could not parse string into date ") + bad), std::string::npos);
  }
  EXPECT_FALSE(api::convert::try_parse_iso_date("20245-01-02"));
  EXPECT_EQ(*api::convert::parse_entry_date("1.2.2024"), day(2024, 2, 1)) << "one-digit day and month still read";
}

// Lines differ in number and amount alone. They share document, currency and date, so they can be
// summed into one document.
api::json::AbaJournalEntry booking(std::uint32_t number, const char* amount) {
  api::json::AbaJournalEntry e;
  e.booking_number = number;
  e.document_id = 9;
  e.amount = amount;
  e.currency_code = "CHF";
  e.valuta_date = "2024-03-01";
  return e;
}

TEST(Convert, JournalSumsAreExactToTheCentAndNeverInfinite) {
  // From 131,072 up a 32-bit float is a cent off (150000.01 summed to 150000.02).
  auto big = api::convert::from_journal_entries({booking(1, "100000.01"), booking(2, "50000.00")});
  ASSERT_TRUE(big);
  ASSERT_TRUE(big->amount);
  EXPECT_EQ(big->localized_amount(), "150000.01 CHF");
  // Small amounts are added to a large one: 131072.01 + 0.01 + 0.01 + 999999.97 must show as
  // 1131072.00 without losing a cent.
  auto many = api::convert::from_journal_entries(
      {booking(1, "131072.01"), booking(2, "0.01"), booking(3, "0.01"), booking(4, "999999.97")});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->localized_amount(), "1131072.00 CHF");

  // Each amount is finite, but their sum of 2e308 exceeds the largest double, about 1.8e308. The
  // document is still made, without amount and currency.
  auto overflow = api::convert::from_journal_entries({booking(1, "1e308"), booking(2, "1e308")});
  ASSERT_TRUE(overflow);
  EXPECT_FALSE(overflow->amount) << "a sum that overflows is no amount";
  EXPECT_FALSE(overflow->currency);
  EXPECT_FALSE(overflow->localized_amount());

  auto not_numbers = api::convert::from_journal_entries({booking(1, "inf"), booking(2, "nan"), booking(3, "5.00")});
  ASSERT_TRUE(not_numbers);
  EXPECT_EQ(not_numbers->localized_amount(), "5.00 CHF") << "only finite amounts are summed";
}

TEST(Convert, AJournalThatNetsToZeroHasNoAmountInEitherOrder) {
  struct Case {
    std::vector<const char*> amounts;
    std::optional<std::string> shown;
  };
  // What counts is the sum rounded to cents: 0.004 becomes 0.00 and shows nothing, while 0.005
  // becomes 0.01 and is shown. Comparing the raw sum with zero would let the tiny binary
  // remainders through as amounts.
  const Case cases[] = {
      {{"0.1", "0.2", "-0.3"}, {}},   // the binary sum is 5.55e-17
      {{"0.3", "-0.1", "-0.2"}, {}},  // and here -2.78e-17
      {{"0.7", "0.1", "-0.8"}, {}},    {{"0.004"}, {}},         {{"0.1", "0.2"}, "0.30 CHF"},
      {{"-0.01", "0.02"}, "0.01 CHF"}, {{"0.005"}, "0.01 CHF"},
  };
  for (const auto& c : cases) {
    std::vector<api::json::AbaJournalEntry> lines;
    for (const char* a : c.amounts) lines.push_back(booking(static_cast<std::uint32_t>(lines.size() + 1), a));
    auto d = api::convert::from_journal_entries(lines);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->localized_amount(), c.shown) << ::testing::PrintToString(c.amounts);
    EXPECT_EQ(d->currency.has_value(), c.shown.has_value()) << ::testing::PrintToString(c.amounts);
  }
  // Any other journal keeps its sum as it was.
  auto kept = api::convert::from_journal_entries({booking(1, "0.1"), booking(2, "0.2")});
  ASSERT_TRUE(kept && kept->amount);
  // Rounding applies to the shown text, not to the stored amount, which keeps the unrounded binary
  // sum, slightly above 0.3.
  EXPECT_EQ(*kept->amount, 0.1 + 0.2);
}

TEST(Convert, InvoiceBecomesADocumentWithAFreshUuid) {
  json::AbaInvoice e{42, "uuid-42", "2024/17", "05.03.2024", std::string("Muster AG, Zürich"), "1.5", "CHF"};
  // The caller decides which field of the invoice becomes the remote id; here it is the numeric
  // id, written as text.
  const api::convert::RemoteIdRule by_id = [](const json::AbaInvoice& i) { return std::to_string(i.invoice_id); };
  auto a = api::convert::from_invoice(e, domain::DocumentKind::CreditNote, by_id);
  auto b = api::convert::from_invoice(e, domain::DocumentKind::CreditNote, by_id);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->uuid, b->uuid);
  EXPECT_EQ(a->uuid.size(), 36u);
  EXPECT_EQ(a->kind, domain::DocumentKind::CreditNote);
  EXPECT_EQ(a->remote_id, "42");
  EXPECT_EQ(a->date, day(2024, 3, 5));
  // The name is made of the ISO date, number and receiver joined by underscores. The slash and the
  // comma become underscores as well, while spaces and the umlaut stay.
  EXPECT_EQ(a->file_name, "2024-03-05_2024_17_Muster AG_ Zürich.pdf");
  EXPECT_EQ(a->number, "2024/17");
  EXPECT_EQ(a->amount, 1.5);
  EXPECT_EQ(a->currency, "CHF");
  b->uuid = a->uuid;
  EXPECT_EQ(a->file_name, b->file_name);

  // An amount that cannot be read does not fail the conversion; the document just has none. The
  // empty receiver is kept too, which leaves the underscore before ".pdf" in the file name.
  json::AbaSupplierCreditNote n{"scn-1", "LG-1", "2024-01-02", std::string(""), "oops", std::nullopt};
  auto d = api::convert::from_supplier_credit_note(n);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, domain::DocumentKind::SupplierCreditNote);
  EXPECT_EQ(d->remote_id, "scn-1");
  EXPECT_EQ(d->receiver, "");
  EXPECT_EQ(d->file_name, "2024-01-02_LG-1_.pdf");
  EXPECT_FALSE(d->amount);
  EXPECT_FALSE(d->currency);
}

}  // namespace
}  // namespace quillbox::abaninja::test
