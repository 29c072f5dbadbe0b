#include "domain/naming.hpp"

#include <gtest/gtest.h>

using namespace quillbox::domain;
using namespace std::chrono;

namespace {

Date ymd(int y, unsigned m, unsigned d) { return Date{year(y), month(m), day(d)}; }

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
  for (const auto& c : {Case{DocumentKind::Receipt, "Suppliers"}, Case{DocumentKind::SupplierCreditNote, "Suppliers"},
                        Case{DocumentKind::Invoice, "Customers"}, Case{DocumentKind::CreditNote, "Customers"},
                        Case{DocumentKind::Journal, "Journal"}}) {
    EXPECT_EQ(doc(c.kind, ymd(2024, 1, 5)).directory_name(cfg), "Acme_ Rechnungen_Gutschriften/2024/" + c.group);
  }
}

TEST(Folders, PathsFollowTheDocumentsOwnYearAndKeepTheDestination) {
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
    std::optional<float> amount;
    std::optional<std::string> currency;
    std::optional<std::string> label;
  };
  const std::vector<Case> cases = {
      {1234.5f, "CHF", "1234.50 CHF"},       {-7.0f, "EUR", "-7.00 EUR"},         {0.1f, "CHF", "0.10 CHF"},
      {1234567.0f, "CHF", "1234567.00 CHF"}, {12.0f, std::nullopt, std::nullopt}, {std::nullopt, "CHF", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = doc(DocumentKind::Invoice, ymd(2024, 1, 1));
    d.amount = c.amount;
    d.currency = c.currency;
    EXPECT_EQ(d.localized_amount(), c.label);
  }
}

}  // namespace
