/*
 * Tests how a document's data becomes its file name, its folder and its full local path, together
 * with the labels for kind and amount. Free text such as tenant, number and receiver has certain
 * characters replaced and is shortened to what a file system takes as one name. A path is the
 * destination, tenant, year, group and file name, joined by slashes. The expected texts are
 * spelled out in full because paths of existing downloads must not change. The small builders at
 * the top fill only the fields these functions need.
 */
#include "domain/naming.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quillbox::domain;
using namespace std::chrono;

namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{year(y), month(m), day(d)}; }

// The range runs from December 2023 to January 2024, so a folder year taken from the range and not
// from the document would show up in the tests.
DownloadConfig config_for(std::string tenant, std::string destination) {
  DownloadConfig c;
  c.tenant_name = std::move(tenant);
  c.destination = std::move(destination);
  c.range_from = ymd(2023, 12, 1);
  c.range_to = ymd(2024, 1, 31);
  return c;
}

Document doc(DocumentKind kind, Date date, std::string file_name = "f.pdf") {
  Document d;
  d.uuid = "u";
  d.kind = kind;
  d.date = date;
  d.file_name = std::move(file_name);
  d.number = "N";
  return d;
}

TEST(Sanitizer, ReplacesOnlyTheListedCharactersOneForOne) {
  struct Case {
    std::string in, out;
  };
  // A control character becomes one underscore however many bytes it has: C2 85 is two bytes and
  // gives one. Other multi-byte characters pass through whole, which rules out a replacement byte
  // by byte. The text with a NUL is built with its length, 5, because a plain literal would end at
  // the NUL.
  const std::vector<Case> cases = {
      {"", ""},
      {"Acme: Rechnungen/Gutschriften", "Acme_ Rechnungen_Gutschriften"},
      {"..", "__"},
      {R"(a"b*c,d.e/f:g<h>i?j\k|l)", "a_b_c_d_e_f_g_h_i_j_k_l"},
      {"tab\there\nline", "tab_here_line"},
      {std::string("nul\0x", 5), "nul_x"},
      {"del\x7f", "del_"},
      {"next\xC2\x85line", "next_line"},                                     // U+0085
      {"c1 \xC2\x9F end", "c1 _ end"},                                       // U+009F
      {"Z\xC3\xBCrich \xF0\x9F\x93\x84", "Z\xC3\xBCrich \xF0\x9F\x93\x84"},  // accent and emoji stay
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},                                      // U+00A0 is not a control
      {"  spaced  ", "  spaced  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_name_chars(c.in), c.out);
  }
}

TEST(FileNames, DateNumberAndReceiver) {
  struct Case {
    std::string number;
    std::optional<std::string> receiver;
    std::string name;
  };
  // An absent receiver and an empty one differ: with none the name ends after the number, while an
  // empty one still adds its underscore, as in "R-1_.pdf".
  const std::vector<Case> cases = {
      {"R-1001", std::nullopt, "2024-03-05_R-1001.pdf"},
      {"2024/17", "Muster AG, Z\xC3\xBCrich", "2024-03-05_2024_17_Muster AG_ Z\xC3\xBCrich.pdf"},
      {"R-1", "", "2024-03-05_R-1_.pdf"},
      {"a\\b", "x/y", "2024-03-05_a_b_x_y.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generate_file_name(ymd(2024, 3, 5), c.number, c.receiver), c.name);
  }
  // The year is padded to four digits.
  EXPECT_EQ(generate_file_name(ymd(987, 1, 2), "N", std::nullopt), "0987-01-02_N.pdf");
}

TEST(Folders, TenantYearAndGroup) {
  const auto cfg = config_for("Acme: Rechnungen/Gutschriften", "/Users/x/Archive");
  const auto d = doc(DocumentKind::CreditNote, ymd(2023, 12, 31), "2023-12-31_G-7.pdf");
  EXPECT_EQ(d.directory_name(cfg), "Acme_ Rechnungen_Gutschriften/2023/Customers");
  EXPECT_EQ(local_path(cfg, d), "/Users/x/Archive/Acme_ Rechnungen_Gutschriften/2023/Customers/2023-12-31_G-7.pdf");

  struct Case {
    DocumentKind kind;
    std::string group;
  };
  // Five kinds share three folders: receipts and supplier credit notes go to Suppliers, invoices
  // and credit notes to Customers, and the journal has its own.
  for (const auto& c : {Case{DocumentKind::Receipt, "Suppliers"}, Case{DocumentKind::SupplierCreditNote, "Suppliers"},
                        Case{DocumentKind::Invoice, "Customers"}, Case{DocumentKind::CreditNote, "Customers"},
                        Case{DocumentKind::Journal, "Journal"}}) {
    EXPECT_EQ(doc(c.kind, ymd(2024, 1, 5)).directory_name(cfg), "Acme_ Rechnungen_Gutschriften/2024/" + c.group);
  }
}

TEST(Folders, PathsFollowTheDocumentsOwnYearAndKeepTheDestination) {
  // The destination is used as given, without removing its last slash, so that the paths stay
  // equal to those already stored.
  const auto cfg = config_for("Acme", "/data/out/");
  EXPECT_EQ(local_path(cfg, doc(DocumentKind::Invoice, ymd(2023, 12, 20))), "/data/out//Acme/2023/Customers/f.pdf")
      << "a destination ending in a slash gives a doubled slash";
  EXPECT_EQ(local_path(cfg, doc(DocumentKind::Invoice, ymd(2024, 1, 3))), "/data/out//Acme/2024/Customers/f.pdf");
}

TEST(Labels, KindInTheDownloadsLanguage) {
  EXPECT_EQ(doc(DocumentKind::SupplierCreditNote, ymd(2024, 1, 1)).localized_kind(Language::Italian),
            "Note di credito fornitori");
  EXPECT_EQ(doc(DocumentKind::Receipt, ymd(2024, 1, 1)).localized_kind(Language::English), "Supplier receipts");
  EXPECT_EQ(doc(DocumentKind::CreditNote, ymd(2024, 1, 1)).localized_kind(Language::French), "Notes de credit");
  EXPECT_EQ(doc(DocumentKind::Invoice, ymd(2024, 1, 1)).localized_kind(Language::German), "Rechnungen");
}

TEST(Labels, AmountWithTwoDecimalsAndItsCurrency) {
  struct Case {
    std::optional<double> amount;
    std::optional<std::string> currency;
    std::optional<std::string> label;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A label needs both a finite amount and a currency; if either is missing there is none at all,
  // not a partial one. Large amounts are written out in full, without an exponent or grouping.
  const std::vector<Case> cases = {
      {1234.5, "CHF", "1234.50 CHF"},
      {-7.0, "EUR", "-7.00 EUR"},
      {0.1, "CHF", "0.10 CHF"},
      {1234567.0, "CHF", "1234567.00 CHF"},
      {150000.01, "CHF", "150000.01 CHF"},  // a 32-bit float printed 150000.02
      {9999999.99, "CHF", "9999999.99 CHF"},
      {12.0, std::nullopt, std::nullopt},
      {std::nullopt, "CHF", std::nullopt},
      {inf, "CHF", std::nullopt},  // never "inf CHF"
      {-inf, "CHF", std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), "CHF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = doc(DocumentKind::Invoice, ymd(2024, 1, 1));
    d.amount = c.amount;
    d.currency = c.currency;
    EXPECT_EQ(d.localized_amount(), c.label);
  }
}

// Paths of earlier downloads must still match their files and history rows.
TEST(Paths, EveryValidPathOfEarlierVersionsStaysByteForByte) {
  struct Case {
    std::string tenant, destination;
    DocumentKind kind;
    Date date;
    std::string number;
    std::optional<std::string> receiver;
    std::string path;
  };
  // The date takes 10 bytes, the underscore 1 and ".pdf" 4, together 15, which leaves 240 for the
  // number.
  const std::string n255(255 - 15, 'n');  // "2024-01-01_" + n + ".pdf" is 255 bytes
  const std::string t255(255, 't');
  // The row with number ".." and a tab as receiver shows the replacements adding up: separator,
  // two for the dots, separator, one for the tab, so five underscores follow the date. The last
  // row has tenant and file name at exactly 255 bytes, which must not be shortened yet.
  const std::vector<Case> cases = {
      {"Acme AG", "/home/u/Archive", DocumentKind::Invoice, ymd(2024, 3, 5), "R-1001", std::nullopt,
       "/home/u/Archive/Acme AG/2024/Customers/2024-03-05_R-1001.pdf"},
      {"Acme: Rechnungen/Gutschriften", "/Users/x/Archive", DocumentKind::CreditNote, ymd(2023, 12, 31), "G-7", "",
       "/Users/x/Archive/Acme_ Rechnungen_Gutschriften/2023/Customers/2023-12-31_G-7_.pdf"},
      {"M\xC3\xBCller & S\xC3\xB6hne", "/data/", DocumentKind::Receipt, ymd(2024, 1, 2), "2024/17",
       "Muster AG, Z\xC3\xBCrich",
       "/data//M\xC3\xBCller & S\xC3\xB6hne/2024/Suppliers/2024-01-02_2024_17_Muster AG_ Z\xC3\xBCrich.pdf"},
      {"..", "/d", DocumentKind::Journal, ymd(2022, 6, 30), "7 12 12", std::nullopt,
       "/d/__/2022/Journal/2022-06-30_7 12 12.pdf"},
      {"\xF0\x9F\x93\x84 Docs", "/d", DocumentKind::SupplierCreditNote, ymd(2024, 2, 29), "..", "\t",
       "/d/\xF0\x9F\x93\x84 Docs/2024/Suppliers/2024-02-29_____.pdf"},
      {t255, "/d", DocumentKind::Invoice, ymd(2024, 1, 1), n255, std::nullopt,
       "/d/" + t255 + "/2024/Customers/2024-01-01_" + n255 + ".pdf"},  // both at the 255-byte limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto cfg = config_for(c.tenant, c.destination);
    // The name goes through both steps as in a real download, so this also shows that local_path
    // leaves a generated name as it is.
    const auto d = doc(c.kind, c.date, generate_file_name(c.date, c.number, c.receiver));
    EXPECT_EQ(local_path(cfg, d), c.path);
  }
}

TEST(Paths, AnEmptyTenantNameStillGetsItsOwnFolder) {
  const auto cfg = config_for("", "/target");
  const auto d = doc(DocumentKind::Invoice, ymd(2024, 5, 1), "2024-05-01_R-1.pdf");
  // Without the underscore the tenant's level would vanish, and the year folder would sit directly
  // in the destination.
  EXPECT_EQ(d.directory_name(cfg), "_/2024/Customers");
  EXPECT_EQ(local_path(cfg, d), "/target/_/2024/Customers/2024-05-01_R-1.pdf");
}

// Counts characters by skipping continuation bytes, which have the bit pattern 10xxxxxx; every
// other byte starts a character.
std::size_t utf8_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool valid_utf8_end(std::string_view s) {
  // The last sequence is complete: its lead byte announces as many bytes as follow.
  std::size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  // No lead byte was found, so the text is either empty, which is fine, or made of continuation
  // bytes only, which is not.
  if (i == 0) return s.empty();
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  const std::size_t want = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // For "a" followed by C3 BC, i stops at 2, the lead C3 wants 2 bytes and 3 - 1 = 2 are there.
  // Cut after C3, only 2 - 1 = 1 is left and the check fails.
  return s.size() - (i - 1) == want;
}

TEST(Paths, LongNumbersAndReceiversGiveNamesTheFileSystemTakes) {
  const std::string umlauts = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xBC";  // 400 bytes of two-byte characters
    return s;
  }();
  const std::string emoji = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\xF0\x9F\x93\x84";
    return s;
  }();
  struct Case {
    std::string what, number;
    std::optional<std::string> receiver;
  };
  // In the last row date, "R-1", two underscores and ".pdf" take 19 bytes; with 237 letters the
  // name has 256, one over the limit. The "x" before the four-byte characters shifts them so that
  // they do not end at the limit: 16 bytes, 58 characters of 4 bytes and ".pdf" make 252.
  const std::vector<Case> cases = {
      {"long number", std::string(400, '7'), std::nullopt},
      {"long receiver of two-byte characters", "R-1", umlauts},
      {"receiver of four-byte characters", "R-1", "x" + emoji},
      {"receiver one byte over", "R-1", std::string(255 - 19 + 1, 'r')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = generate_file_name(ymd(2024, 3, 5), c.number, c.receiver);
    EXPECT_LE(name.size(), kMaxNameBytes);
    // A character has at most four bytes, so dropping one that does not fit wastes at most three.
    // A larger gap would mean that too much was cut.
    EXPECT_GE(name.size(), kMaxNameBytes - 3) << "shortened no more than a character needs";
    EXPECT_TRUE(name.starts_with("2024-03-05_"));
    EXPECT_TRUE(name.ends_with(".pdf"));
    EXPECT_TRUE(valid_utf8_end(name.substr(0, name.size() - 4))) << "cut inside a character";
    EXPECT_GT(utf8_chars(name), 0u);
  }

  const auto cfg = config_for(umlauts, "/target");
  const auto d = doc(DocumentKind::Journal, ymd(2024, 3, 5));
  const auto dir = d.directory_name(cfg);
  const auto tenant = dir.substr(0, dir.find('/'));
  // The tenant has 400 bytes in two-byte characters. The limit of 255 is odd, so 127 whole
  // characters, or 254 bytes, remain.
  EXPECT_EQ(tenant.size(), kMaxNameBytes - 1) << "an odd cut would split a two-byte character";
  EXPECT_TRUE(valid_utf8_end(tenant));
  EXPECT_EQ(dir.substr(tenant.size()), "/2024/Journal");
}

TEST(Paths, AStoredFileNameNeverLeadsOutOfTheTargetFolder) {
  // What a history row may hold; the download writes and opens exactly this path.
  const auto cfg = config_for("Acme", "/target");
  const std::string prefix = "/target/Acme/2024/Customers/";
  struct Case {
    std::string stored, file;
  };
  // Unlike the sanitizer for tenant and number, this step keeps dots and replaces separators and
  // NUL, so the text becomes one name in the folder. Names that are empty or consist of just "."
  // or ".." turn into "_", as they would stand for a folder. The long name shrinks from 304 to 255
  // bytes before its extension, so ".pdf" survives.
  const std::vector<Case> cases = {
      {"../../../../etc/passwd", ".._.._.._.._etc_passwd"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {std::string("a\0/../b.pdf", 11), "a__.._b.pdf"},
      {"sub/dir.pdf", "sub_dir.pdf"},
      {std::string(300, 'x') + ".pdf", std::string(251, 'x') + ".pdf"},
      {"..pdf", "..pdf"},  // one plain name: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto path = local_path(cfg, doc(DocumentKind::Invoice, ymd(2024, 1, 5), c.stored));
    // Compares the whole path, so an extra folder level or a step upwards would fail as well as a
    // wrong name.
    EXPECT_EQ(path, prefix + c.file);
  }
}

}  // namespace
