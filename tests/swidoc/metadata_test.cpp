// Description, tags, search attributes and folder of an archived document.
#include "swidoc/metadata.hpp"

#include <gtest/gtest.h>

#include "swidoc/request.hpp"
#include "swidoc_fixture.hpp"

namespace quillbox::testing {
namespace {

using domain::Language;
using swidoc::SearchAttribute;

// Flattens name and value into one string, so a comparison checks both and their order, and a
// failure prints readable text.
std::vector<std::string> as_pairs(const std::vector<SearchAttribute>& attrs) {
  std::vector<std::string> out;
  for (const auto& a : attrs) out.push_back(a.name + " = " + a.value);
  return out;
}

TEST(ArchiveMetadata, EnglishInvoiceMatchesTheWorkedExample) {
  auto c = example_config(Language::English, "/home/u/Archive");
  auto d = example_document();
  EXPECT_EQ(swidoc::swidoc_desc(c, d),
            "Demo Ltd - R-1001 (Invoices)\nDate: 01.03.2024\nRecipient: Sample Corp\nAmount: 123.40 CHF");
  EXPECT_EQ(swidoc::swidoc_tags(c, d), (std::vector<std::string>{"AbaNinja", "Demo Ltd", "2024", "Invoices"}));
  EXPECT_EQ(as_pairs(swidoc::swidoc_attrs(c, d)),
            (std::vector<std::string>{"Account = Demo Ltd", "Date = 01.03.2024", "Number = R-1001",
                                      "Recipient = Sample Corp", "Amount = 123.40 CHF"}));
  // The last folder names the customer side, while the tag and description name the kind of
  // document.
  EXPECT_EQ(swidoc::swidoc_file_path(c, d), "AbaNinja/Demo Ltd/2024/Customers");
}

TEST(ArchiveMetadata, GermanDownloadLabelsEverythingInGerman) {
  auto c = example_config(Language::German, "/home/u/Archiv");
  auto d = example_document();
  EXPECT_EQ(swidoc::swidoc_desc(c, d),
            "Demo Ltd - R-1001 (Rechnungen)\nDatum: 01.03.2024\nEmpfaenger: Sample Corp\nBetrag: 123.40 CHF");
  EXPECT_EQ(swidoc::swidoc_tags(c, d), (std::vector<std::string>{"AbaNinja", "Demo Ltd", "2024", "Rechnungen"}));
  // The account label is expected as Account here and in the Italian case, while French uses
  // Compte.
  EXPECT_EQ(as_pairs(swidoc::swidoc_attrs(c, d)),
            (std::vector<std::string>{"Account = Demo Ltd", "Datum = 01.03.2024", "Nummer = R-1001",
                                      "Empfaenger = Sample Corp", "Betrag = 123.40 CHF"}));
  // Folders are never translated.
  EXPECT_EQ(swidoc::swidoc_file_path(c, d), "AbaNinja/Demo Ltd/2024/Customers");
}

TEST(ArchiveMetadata, MissingReceiverOrIncompleteAmountLeavesTheirLinesOut) {
  auto c = example_config(Language::French, "/a");
  auto d = example_document("F-7");
  d.kind = domain::DocumentKind::SupplierCreditNote;
  // Day and month are padded to two digits in the text, and the year also picks the folder, 2023
  // here.
  d.date = std::chrono::year{2023} / 12 / 9;
  d.receiver.reset();
  d.currency.reset();  // an amount without currency is no amount text
  EXPECT_EQ(swidoc::swidoc_desc(c, d), "Demo Ltd - F-7 (Notes de credit fournisseurs)\nDate: 09.12.2023");
  EXPECT_EQ(as_pairs(swidoc::swidoc_attrs(c, d)),
            (std::vector<std::string>{"Compte = Demo Ltd", "Date = 09.12.2023", "Numero = F-7"}));
  EXPECT_EQ(swidoc::swidoc_file_path(c, d), "AbaNinja/Demo Ltd/2023/Suppliers");

  d.receiver = "Rossi SA";
  d.amount.reset();
  d.currency = "EUR";  // and a currency without amount neither
  EXPECT_EQ(swidoc::swidoc_desc(c, d),
            "Demo Ltd - F-7 (Notes de credit fournisseurs)\nDate: 09.12.2023\nDestinataire: Rossi SA");
  // Account, date, number and recipient remain; the amount is left out.
  EXPECT_EQ(swidoc::swidoc_attrs(c, d).size(), 4u);
}

TEST(ArchiveMetadata, OnlyTheFolderUsesTheFileSystemFormOfTheTenantName) {
  auto c = example_config(Language::Italian, "/a");
  // Colon and slash each become an underscore in the path; an untouched slash would add a folder
  // level.
  c.tenant_name = "Acme: Rechnungen/Gutschriften";
  auto d = example_document("J.1");
  d.kind = domain::DocumentKind::Journal;
  EXPECT_EQ(swidoc::swidoc_file_path(c, d), "AbaNinja/Acme_ Rechnungen_Gutschriften/2024/Journal");
  EXPECT_EQ(swidoc::swidoc_tags(c, d),
            (std::vector<std::string>{"AbaNinja", "Acme: Rechnungen/Gutschriften", "2024", "Journal"}));
  EXPECT_EQ(swidoc::swidoc_attrs(c, d)[0], (SearchAttribute{"Account", "Acme: Rechnungen/Gutschriften"}));
  // The 48 characters cover the heading line (45), the line break and two letters of the date
  // label.
  EXPECT_EQ(swidoc::swidoc_desc(c, d).substr(0, 48), "Acme: Rechnungen/Gutschriften - J.1 (Journal)\nDa");
}

TEST(ArchiveMetadata, RetentionTable) {
  // A year counts as 366 days: 5 * 366 * 86400000 ms = 158112000000, and the 10 and 20 year values
  // are two and four times that.
  EXPECT_EQ(swidoc::duration_ms(domain::SwidocMode::_5), 158112000000ULL);
  EXPECT_EQ(swidoc::duration_ms(domain::SwidocMode::_10), 316224000000ULL);
  EXPECT_EQ(swidoc::duration_ms(domain::SwidocMode::_20), 632448000000ULL);
  // No limit is expressed as no value, whereas Off has no retention to ask for and is answered
  // with a logic_error.
  EXPECT_EQ(swidoc::duration_ms(domain::SwidocMode::Unlimited), std::nullopt);
  EXPECT_THROW(swidoc::duration_ms(domain::SwidocMode::Off), std::logic_error);
}

TEST(ArchiveMetadata, Base64MatchesTheStandardAlphabetWithPadding) {
  EXPECT_EQ(swidoc::base64_encode(""), "");
  EXPECT_EQ(swidoc::base64_encode("f"), "Zg==");
  EXPECT_EQ(swidoc::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(swidoc::base64_encode("foo"), "Zm9v");
  // The bits regroup as 62, 63, 62, 63, which covers the two symbols beyond letters and digits.
  EXPECT_EQ(swidoc::base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
  // Longer than one encoding chunk: the seams must not show.
  std::string big(3 * 1024 * 1024 + 2, 'a');
  std::string enc = swidoc::base64_encode(big);
  EXPECT_EQ(enc.size(), 4 * ((big.size() + 2) / 3));
  // The length leaves a remainder of 2 modulo 3, so exactly one padding sign is due; finding the
  // first one at the very end rules out padding at a seam.
  EXPECT_EQ(enc.find('='), enc.size() - 1);
}

}  // namespace
}  // namespace quillbox::testing
