/*
 * Looks up back-end texts by locale and key, where an unknown pair gives no value instead of a
 * text. The tests cover the fallback, the completeness of the four languages and calls from
 * several threads at once.
 */
#include "domain/translations.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using quillbox::domain::try_translate;

namespace {

TEST(BackEndTranslations, LookUpWithFallbackToTheShorterLocale) {
  struct Case {
    std::string locale, key;
    std::optional<std::string> text;
  };
  // A long locale is shortened until a known one is left, so fr-CH-1996 ends at fr. There is no
  // fallback from one language to another: es finds nothing. Both locale and key must match in
  // case, as DE and search.Date show.
  const std::vector<Case> cases = {
      {"it", "receipts", "Giustificativi fornitori"},
      {"fr", "search.tenant", "Compte"},
      {"it", "search.tenant", "Account"},
      {"de", "search.receiver", "Empfaenger"},
      {"fr", "search.number", "Numero"},
      {"en", "search.receiver", "Recipient"},
      {"de-CH", "invoices", "Rechnungen"},
      {"de-x-foo", "invoices", "Rechnungen"},
      {"fr-CH-1996", "credit-notes", "Notes de credit"},
      {"es", "invoices", std::nullopt},
      {"de", "search.Date", std::nullopt},
      {"DE", "invoices", std::nullopt},
      {"", "invoices", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " " + c.key);
    EXPECT_EQ(try_translate(c.locale, c.key), c.text);
  }
}

TEST(BackEndTranslations, EveryKeyInEveryLocale) {
  const std::vector<std::string> keys = {
      "credit-notes", "invoices",      "journal",         "receipts",      "search.amount",
      "search.date",  "search.number", "search.receiver", "search.tenant", "supplier-credit-notes"};
  for (const char* locale : {"de", "en", "fr", "it"})
    for (const auto& key : keys) EXPECT_TRUE(try_translate(locale, key).has_value()) << locale << " " << key;
  for (const char* locale : {"de", "en", "fr", "it"}) EXPECT_EQ(try_translate(locale, "journal"), "Journal");
}

TEST(BackEndTranslations, ManyThreadsMayAskAtOnce) {
  std::vector<std::thread> threads;
  // Each thread adds to its own element, so the counters need no lock, and they are read after the
  // joins.
  std::vector<int> ok(16, 0);
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) ok[i] += try_translate("de", "search.date") == "Datum" ? 1 : 0;
    });
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 200);
}

}  // namespace
