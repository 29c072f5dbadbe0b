#include "domain/translations.hpp"

#include <map>
#include <utility>

namespace quillbox::domain {
namespace {

using Table = std::map<std::pair<std::string, std::string>, std::string, std::less<>>;

struct Row {
  const char* key;
  const char* de;
  const char* en;
  const char* fr;
  const char* it;
};

// Plain ASCII on purpose: these labels end up in archive metadata.
constexpr Row kRows[] = {
    {"credit-notes", "Gutschriften", "Credit notes", "Notes de credit", "Note di credito"},
    {"invoices", "Rechnungen", "Invoices", "Factures", "Fatture"},
    {"journal", "Journal", "Journal", "Journal", "Journal"},
    {"receipts", "Lieferantenbelege", "Supplier receipts", "Justificatifs fournisseurs", "Giustificativi fornitori"},
    {"search.amount", "Betrag", "Amount", "Montant", "Importo"},
    {"search.date", "Datum", "Date", "Date", "Data"},
    {"search.number", "Nummer", "Number", "Numero", "Numero"},
    {"search.receiver", "Empfaenger", "Recipient", "Destinataire", "Destinatario"},
    {"search.tenant", "Account", "Account", "Compte", "Account"},
    {"supplier-credit-notes", "Lieferantengutschriften", "Supplier credit notes", "Notes de credit fournisseurs",
     "Note di credito fornitori"},
};

Table build() {
  Table t;
  for (const auto& r : kRows) {
    t.emplace(std::pair<std::string, std::string>{"de", r.key}, r.de);
    t.emplace(std::pair<std::string, std::string>{"en", r.key}, r.en);
    t.emplace(std::pair<std::string, std::string>{"fr", r.key}, r.fr);
    t.emplace(std::pair<std::string, std::string>{"it", r.key}, r.it);
  }
  return t;
}

// Built once (a function-local static is initialised exactly once, also under concurrent
// first calls) and only read afterwards.
const Table& table() {
  // Never destroyed, like the other process-wide tables read by threads that may outlive main.
  static const Table& t = *new Table(build());
  return t;
}

const std::string* find(std::string_view locale, std::string_view key) {
  const auto& t = table();
  auto it = t.find(std::pair<std::string, std::string>{std::string(locale), std::string(key)});
  return it == t.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string> try_translate(std::string_view locale, std::string_view key) {
  if (const auto* s = find(locale, key)) return *s;
  std::string_view current = locale;
  for (;;) {
    const auto dash = current.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    current = current.substr(0, dash);
    // A private-use singleton left at the end ("de-x") goes too.
    while (current.size() >= 2 && current.ends_with("-x")) current.remove_suffix(2);
    if (const auto* s = find(current, key)) return *s;
  }
}

}  // namespace quillbox::domain
