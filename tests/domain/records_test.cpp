/*
 * Turns JSON into download configurations and documents and checks both what is read and how a
 * refusal is worded. Two input shapes are covered: the camelCase form, given as an object or a
 * positional array, and the snake_case database row. The small builder functions return valid
 * JSON, and a test then breaks one value of it at a time. The first shape is held to exact error
 * texts, the row shape to a part of the text. Language lookup by locale code and the writing of
 * tenants are checked here too.
 */
#include "domain/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

using namespace quillbox::domain;
using json = nlohmann::json;

namespace {

// Builds a new object on each call, so a test may change or erase keys without touching what the
// next case gets. The numbers are codes: 4 must read as English and 0 as the mode Off.
json english_config() {
  return json{{"language", 4},
              {"tenantId", "t-42"},
              {"tenantName", "Acme AG"},
              {"rangeFrom", "2024-01-01"},
              {"rangeTo", "2024-12-31"},
              {"destination", "/home/u/Archive"},
              {"swidoc", 0}};
}

// Leaves out receiver, amount and currency on purpose: these are the optional fields, and the
// tests add them where they matter. Kind 3 must read as CreditNote.
json document_object() {
  return json{{"uuid", "9b2f4c1e-0000-4000-8000-000000000001"},
              {"kind", 3},
              {"date", "2023-12-31"},
              {"fileName", "2023-12-31_G-7.pdf"},
              {"remoteId", "r-7"},
              {"number", "G-7"}};
}

// The reader ignores keys it does not know. The second input carries id, startedAt and state, as a
// stored download would, and must give the same configuration as the plain one.
TEST(DownloadConfigReading, AnObjectReadsAsTheDownloadItDescribes) {
  auto with_extras = english_config();
  with_extras["id"] = 3;
  with_extras["startedAt"] = "2024-05-01T10:00:00+00:00";
  with_extras["state"] = 2;
  for (const auto& v : {english_config(), with_extras}) {
    auto c = read_download_config(v);
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->language, Language::English);
    EXPECT_EQ(c->tenant_id, "t-42");
    EXPECT_EQ(c->tenant_name, "Acme AG");
    EXPECT_EQ(format_date(c->range_from), "2024-01-01");
    EXPECT_EQ(format_date(c->range_to), "2024-12-31");
    EXPECT_EQ(c->destination, "/home/u/Archive");
    EXPECT_EQ(c->swidoc, SwidocMode::Off);
  }
}

// Messages are compared in full, so changing a word, a quote or a backtick in the reader's errors
// breaks this test.
TEST(DownloadConfigReading, BadValuesFailWithTheReadersMessage) {
  struct Case {
    std::string what;
    json value;
    std::string message;
  };
  // Sets one key on a fresh valid object. The other fields stay good, so the error can come from
  // that key alone.
  auto with = [](const char* key, json v) {
    auto c = english_config();
    c[key] = std::move(v);
    return c;
  };
  // Erases keys in the order given. One case passes destination before tenantId, and the message
  // must still name tenantId, so the order of erasing plays no part.
  auto without = [](std::initializer_list<const char*> keys) {
    auto c = english_config();
    for (auto k : keys) c.erase(k);
    return c;
  };
  // Two checks run on a number: 256 and -1 do not fit 8 bits and fail on the type, while 0 fits
  // and fails against the list of codes. Arrays are checked for length, 6 being too short and 8
  // too long for 7 fields. The array form goes through the same destination check as the object
  // form. The path with a NUL is built with its length, 12, because a plain literal would end at
  // the NUL and become the valid path /home/u.
  const std::vector<Case> cases = {
      {"archive mode 7", with("swidoc", 7), "invalid value: 7, expected one of: 0, 5, 10, 20, 255"},
      {"language 0", with("language", 0), "invalid value: 0, expected one of: 1, 2, 3, 4"},
      {"language beyond 8 bits", with("language", 256), "invalid value: integer `256`, expected u8"},
      {"negative language", with("language", -1), "invalid value: integer `-1`, expected u8"},
      {"language as text", with("language", "4"), "invalid type: string \"4\", expected u8"},
      {"no destination", without({"destination"}), "missing field `destination`"},
      {"field order decides", without({"destination", "tenantId"}), "missing field `tenantId`"},
      {"tenant name null", with("tenantName", nullptr), "invalid type: null, expected a string"},
      {"date that does not exist", with("rangeFrom", "2024-02-30"), "input is out of range"},
      {"date in another layout", with("rangeFrom", "01.02.2024"), "input contains invalid characters"},
      {"date with a time", with("rangeTo", "2024-12-31T00:00"), "trailing input"},
      {"date as a number", with("rangeTo", 20241231),
       "invalid type: integer `20241231`, expected a formatted date string"},
      {"not a record", json("config"), "invalid type: string \"config\", expected struct DownloadConfig"},
      {"short array", json::array({4, "t", "n", "2024-01-01", "2024-12-31", "/d"}),
       "invalid length 6, expected struct DownloadConfig with 7 elements"},
      {"long array", json::array({4, "t", "n", "2024-01-01", "2024-12-31", "/d", 0, 1}),
       "invalid length 8, expected fewer elements in array"},
      {"empty destination (the file system's root)", with("destination", ""),
       "invalid value for `destination`: expected an absolute folder path"},
      {"relative destination (the working folder)", with("destination", "Archive/2024"),
       "invalid value for `destination`: expected an absolute folder path"},
      {"destination with a NUL", with("destination", std::string("/home/u\0/etc", 12)),
       "invalid value for `destination`: the folder path holds a NUL character"},
      {"destination array form", json::array({4, "t", "n", "2024-01-01", "2024-12-31", "d", 0}),
       "invalid value for `destination`: expected an absolute folder path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = read_download_config(c.value);
    // Stops here if the value was accepted, because error() may not be called on a result that
    // holds a value. The stop ends the whole test, so later cases do not run then.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

// Marks the outer limits of what the reader lets through, so that a stricter check added later
// shows up here.
TEST(DownloadConfigReading, EdgeValuesThatAreAccepted) {
  auto c = english_config();
  c["swidoc"] = 255;
  c["rangeFrom"] = "2025-03-01";  // later than rangeTo: no check relates two fields
  auto r = read_download_config(c);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->swidoc, SwidocMode::Unlimited);
  EXPECT_EQ(format_date(r->range_from), "2025-03-01");

  // In an array the position decides: language, tenant id, tenant name, first day, last day,
  // destination, mode. So 3 reads as Italian and 10 as the mode _10. 2024 is a leap year, which
  // makes 29 February a real date, unlike the 30th refused above.
  auto arr = read_download_config(json::array({3, "t", "n", "2024-02-29", "2024-12-31", "/d", 10}));
  ASSERT_TRUE(arr.has_value()) << arr.error();
  EXPECT_EQ(arr->language, Language::Italian);
  EXPECT_EQ(arr->swidoc, SwidocMode::_10);
  EXPECT_EQ(format_date(arr->range_from), "2024-02-29");
}

TEST(DocumentReading, OptionalFieldsMayBeAbsentFromAnObjectButNotFromAnArray) {
  // This row has three keys a document does not know and lacks all three optional ones. Neither
  // may make the reading fail.
  auto history_row = document_object();
  history_row["downloadId"] = 5;
  history_row["state"] = 3;
  history_row["messages"] = json::array();
  auto d = read_document(history_row);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(d->kind, DocumentKind::CreditNote);
  EXPECT_EQ(d->file_name, "2023-12-31_G-7.pdf");
  EXPECT_FALSE(d->receiver);
  EXPECT_FALSE(d->amount);
  EXPECT_FALSE(d->currency);

  // Nine positions, the last three being receiver, amount and currency. An array has no names, so
  // an optional value that is missing must still be held by a null.
  const json nine = json::array({"u", 1, "2024-03-05", "f.pdf", "r", "R-1", nullptr, nullptr, nullptr});
  auto a = read_document(nine);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_FALSE(a->receiver);
  EXPECT_EQ(a->kind, DocumentKind::Receipt);

  // Erasing index 8 drops just the trailing null. Eight elements are refused although the lost one
  // was optional, since the length is checked and not what the element meant.
  json eight = nine;
  eight.erase(8);
  auto short_one = read_document(eight);
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error(), "invalid length 8, expected struct Document with 9 elements");
}

TEST(DocumentReading, AmountsAndKinds) {
  struct Case {
    std::string what;
    json amount;
    std::optional<double> read;
    std::string error;
  };
  // An empty error text marks a case that must succeed, and then read is compared, with nullopt
  // standing for no amount. Infinity is accepted as input but gives no amount, while text is
  // refused even if it looks like a number. From 131,072 upwards neighbouring 32-bit floats lie
  // 0.015625 apart, too coarse for cents, so 150000.01 shows that the amount stays a double.
  const std::vector<Case> cases = {
      {"integer amount", 12, 12.0, ""},
      {"fraction", 1234.5, 1234.5, ""},
      {"above 131,072 to the cent", 150000.01, 150000.01, ""},
      {"null", nullptr, std::nullopt, ""},
      {"infinite is no amount", std::numeric_limits<double>::infinity(), std::nullopt, ""},
      {"text amount", "12.00", std::nullopt, "invalid type: string \"12.00\", expected f64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = document_object();
    v["amount"] = c.amount;
    v["currency"] = "CHF";
    auto d = read_document(v);
    if (!c.error.empty()) {
      ASSERT_FALSE(d.has_value());
      EXPECT_EQ(d.error(), c.error);
      // A failed result holds no document, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(d->amount, c.read);
  }
  // The five kinds are 1 to 5, so 6 is the first number above them.
  auto v = document_object();
  v["kind"] = 6;
  auto bad = read_document(v);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "invalid value: 6, expected one of: 1, 2, 3, 4, 5");
  // 2 is a valid kind, but 2.0 is stored by the JSON library as a floating-point number, and the
  // reader goes by the stored type and not by the value.
  v["kind"] = 2.0;
  EXPECT_FALSE(read_document(v).has_value()) << "a kind must be an integer";
}

TEST(LanguageFromIso, FirstTwoLettersDecide) {
  struct Case {
    std::string code;
    std::optional<Language> language;
  };
  // Upper and lower case count the same, and whatever follows the two letters is ignored, so
  // de-CH, DE and de agree. A single letter is too short. The last code starts with the two UTF-8
  // bytes of an accented e, which are no ASCII letters and match nothing.
  const std::vector<Case> cases = {
      {"de-CH", Language::German}, {"DE", Language::German},  {"de", Language::German},    {"en_US", Language::English},
      {"FR-ch", Language::French}, {"it", Language::Italian}, {"es", std::nullopt},        {"pt", std::nullopt},
      {"d", std::nullopt},         {"", std::nullopt},        {"\xC3\xA9n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(language_from_iso(c.code), c.language);
  }
  EXPECT_EQ(locale_code(Language::Italian), "it");
}

// The written text is compared, so the order of the keys counts. A plain json object would sort
// them and put initials first, which is why the result must come from a type that keeps the order
// of insertion.
TEST(TenantWriting, KeysInOrderWithNullsForWhatIsMissing) {
  Tenant full{"t-1", "Acme", "AC", "#ff0000", "https://img.example/logo.png", Language::French};
  EXPECT_EQ(
      to_json(full).dump(),
      R"({"uuid":"t-1","name":"Acme","initials":"AC","initials_color":"#ff0000","logo":"https://img.example/logo.png","language":2})");
  // No language is known for pt, so the lookup gives nothing, and that must be written as null and
  // not left out.
  Tenant bare{"t-2", "Bare", std::nullopt, std::nullopt, std::nullopt, language_from_iso("pt")};
  EXPECT_EQ(to_json(bare).dump(),
            R"({"uuid":"t-2","name":"Bare","initials":null,"initials_color":null,"logo":null,"language":null})");
  // Here the tenants pass into plain json, which sorts its keys. The checks therefore look values
  // up by key instead of comparing text.
  json list = std::vector<Tenant>{full, bare};
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["initials_color"], nullptr);
  EXPECT_EQ(list[0]["language"], 2);
}

// Has the column names of the database, not the camelCase keys, plus four columns a configuration
// does not hold: id, state, started_at and ended_at. Reading must pass over them.
json downloads_row() {
  return json{{"id", 9},
              {"language", 1},
              {"tenant_id", "t-9"},
              {"tenant_name", "Acme"},
              {"range_from", "2023-12-01"},
              {"range_to", "2024-01-31"},
              {"destination", "/d"},
              {"swidoc", 20},
              {"state", 3},
              {"started_at", "2024-02-01T08:00:00+00:00"},
              {"ended_at", nullptr}};
}

TEST(RowReading, ADownloadsRowReadsBackAsItsConfig) {
  auto c = DownloadConfig::from_row(downloads_row());
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->language, Language::German);
  EXPECT_EQ(c->tenant_id, "t-9");
  EXPECT_EQ(format_date(c->range_to), "2024-01-31");
  EXPECT_EQ(c->swidoc, SwidocMode::_20);
  // The free function is a second way in to the same reading and must accept the same row.
  auto same = read_download_config_row(downloads_row());
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->destination, "/d");
}

// One bad column fails the entire row; no half-filled configuration is returned.
TEST(RowReading, ABadRowFailsWholeNamingTheProblem) {
  struct Case {
    std::string what;
    const char* column;
    json value;  // a discarded value removes the column
    std::string part;
  };
  // A number that fits but is no known code must be reported with the value and the enum's name.
  // For the other problems the test asks just that the column is named. Language 300 belongs to
  // those, because it is too large for 8 bits and fails before it can be compared with the codes.
  // The text 10 is not turned into a number.
  const std::vector<Case> cases = {
      {"archive mode 3", "swidoc", 3, "invalid value 3 for enum SwidocMode"},
      {"language 9", "language", 9, "invalid value 9 for enum Language"},
      {"language beyond 8 bits", "language", 300, "language"},
      {"missing column", "destination", json(json::value_t::discarded), "destination"},
      {"null where required", "tenant_name", nullptr, "tenant_name"},
      {"text where a number belongs", "swidoc", "10", "swidoc"},
      {"bad date text", "range_from", "2023-13-01", "range_from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto row = downloads_row();
    // The discarded value serves as the mark for removal because null is itself one of the tested
    // values.
    if (c.value.is_discarded()) {
      row.erase(c.column);
    } else {
      row[c.column] = c.value;
    }
    auto r = DownloadConfig::from_row(row);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(c.part), std::string::npos) << r.error();
  }
}

// The same row is changed step by step, so each reading sees the earlier changes as well.
TEST(RowReading, ADocumentsRowWithAndWithoutTheOptionalColumns) {
  json row{{"id", 1},           {"download_id", 9},     {"uuid", "u-1"},
           {"kind", 5},         {"date", "2024-03-05"}, {"file_name", "f.pdf"},
           {"remote_id", "r"},  {"number", "J-1"},      {"receiver", nullptr},
           {"amount", nullptr}, {"currency", nullptr},  {"state", 1}};
  auto d = Document::from_row(row);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(d->kind, DocumentKind::Journal);
  EXPECT_FALSE(d->receiver);
  EXPECT_FALSE(d->amount);

  row["receiver"] = "Muster AG";
  row["amount"] = 99.95;
  row["currency"] = "CHF";
  // Goes through the free function this time, so both ways in are used on document rows.
  d = read_document_row(row);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(d->receiver, "Muster AG");
  EXPECT_EQ(*d->amount, 99.95);

  row["amount"] = 150000.01;  // a 32-bit float would read 150000.015625
  d = Document::from_row(row);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(*d->amount, 150000.01);
  // The amount is written with a point and two decimals, without a thousands separator, followed
  // by a space and the currency from the row.
  EXPECT_EQ(d->localized_amount(), "150000.01 CHF");

  // Kinds start at 1, so 0 is not a default: it fails the row although the other columns are still
  // good.
  row["kind"] = 0;
  d = Document::from_row(row);
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().find("invalid value 0 for enum DocumentKind"), std::string::npos) << d.error();
}

}  // namespace
