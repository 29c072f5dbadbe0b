/*
 * Converts untrusted or stored JSON into the domain records, and tenants back into JSON. Values
 * from a call go through field tables that read_record walks, accepting an object or an array;
 * database rows go through Row, which reads column by column and remembers the first error. Both
 * paths share the date parser and the number-to-enum functions, so they accept the same dates and
 * enum values. Failures come back as text and no partly filled record leaves the public readers.
 */
#include "domain/records.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>

namespace quillbox::domain {
namespace {

using json = nlohmann::json;
using Fail = std::unexpected<std::string>;

// ---- dates ------------------------------------------------------------------------------

int to_int(std::string_view s) {
  // Expects digits only and checks nothing: parse_date has tested each character before, and with
  // four digits at most the sum cannot overflow.
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// ---- JSON readers -------------------------------------------------------------------------

std::string unexpected_of(const json& v) {
  // Signed, unsigned and floating-point numbers are separate kinds in the JSON library, and each
  // is read with its own type so that large values print unchanged.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string:
      return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_of(v), expected);
}

std::expected<std::string, std::string> read_text(const json& v) {
  if (!v.is_string()) return Fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json& v) {
  // Handles an explicit null only; a key that is absent from an object never reaches a field
  // reader.
  if (v.is_null()) return std::optional<std::string>{};
  auto t = read_text(v);
  if (!t) return Fail(t.error());
  return std::optional<std::string>(std::move(*t));
}

std::expected<Date, std::string> read_date(const json& v) {
  if (!v.is_string()) return Fail(invalid_type(v, "a formatted date string"));
  // The parser's message is passed on as it is, without the offending text.
  return parse_date(v.get_ref<const std::string&>());
}

// Only a finite number is an amount; a JSON number too large for a double reads as infinity.
std::optional<double> finite_amount(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::expected<std::optional<double>, std::string> read_amount(const json& v) {
  if (v.is_null()) return std::optional<double>{};
  if (!v.is_number()) return Fail(invalid_type(v, "f64"));
  // Whole numbers are accepted as well: 12 is read as 12.0. A number that is not finite becomes
  // none rather than an error.
  return finite_amount(v.get<double>());
}

// The target folder: anything but an absolute path would land in the file system's root or
// the program's working folder, and a NUL would cut the path where the system reads it.
std::expected<std::string, std::string> read_destination(const json& v) {
  auto t = read_text(v);
  if (!t) return t;
  if (t->find('\0') != std::string::npos)
    return Fail(std::string("invalid value for `destination`: the folder path holds a NUL character"));
  // The test for empty must come first, as front() on an empty string is undefined. "docs/out" is
  // refused, "/docs/out" passes.
  if (t->empty() || t->front() != '/')
    return Fail(std::string("invalid value for `destination`: expected an absolute folder path"));
  return t;
}

std::expected<std::uint8_t, std::string> read_u8(const json& v) {
  // is_number_integer() is true for unsigned values too, so they are taken first and compared
  // without a conversion to a signed type. 255 passes, 256 is refused here, and -1 is refused in
  // the signed branch.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > 255) return Fail(fmt::format("invalid value: integer `{}`, expected u8", n));
    return static_cast<std::uint8_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 255) return Fail(fmt::format("invalid value: integer `{}`, expected u8", n));
    return static_cast<std::uint8_t>(n);
  }
  return Fail(invalid_type(v, "u8"));
}

// The function `from` alone decides what is valid; the list `allowed` only feeds the error text. A
// kind of 6 gives "invalid value: 6, expected one of: 1, 2, 3, 4, 5", while 300 already fails in
// read_u8.
template <class E, std::size_t N>
std::expected<E, std::string> read_enum(const json& v, const std::array<int, N>& allowed,
                                        std::optional<E> (*from)(std::int64_t)) {
  auto n = read_u8(v);
  if (!n) return Fail(n.error());
  if (auto e = from(*n)) return *e;
  std::string list;
  for (std::size_t i = 0; i < N; ++i) list += fmt::format("{}{}", i == 0 ? "" : ", ", allowed[i]);
  return Fail(fmt::format("invalid value: {}, expected one of: {}", static_cast<int>(*n), list));
}

// These lists must name the same values as document_kind_from, language_from and swidoc_mode_from,
// or the error text will mislead.
constexpr std::array<int, 5> kKindValues{1, 2, 3, 4, 5};
constexpr std::array<int, 4> kLanguageValues{1, 2, 3, 4};
constexpr std::array<int, 5> kSwidocValues{0, 5, 10, 20, 255};

// One field of a record: its key, whether it may be absent from an object, and how its value
// is read into the record.
template <class R>
struct Field {
  // The camelCase key used in calls; database columns have names of their own.
  std::string_view key;
  // Counts for the object form only; in the array form each position must be present.
  bool optional;
  // Answers none on success, else the error text. It is a plain function pointer, so the lambdas
  // in the tables cannot capture anything.
  std::optional<std::string> (*read)(R&, const json&);
};

// Bridges the two error styles: a failed read hands on its text and leaves the member as it was, a
// good one is moved into the member.
template <class T, class R, class M>
std::optional<std::string> assign(R& r, M R::*member, std::expected<T, std::string> v) {
  if (!v) return v.error();
  r.*member = std::move(*v);
  return std::nullopt;
}

using CF = Field<DownloadConfig>;
// The order is part of the format: in the array form, position 0 is the language, position 1 the
// tenant id, and so on. Moving an entry changes what such an array means.
const std::array<CF, 7> kConfigFields{{
    {"language", false,
     [](DownloadConfig& r, const json& v) {
       return assign(r, &DownloadConfig::language, read_enum<Language>(v, kLanguageValues, &language_from));
     }},
    {"tenantId", false,
     [](DownloadConfig& r, const json& v) { return assign(r, &DownloadConfig::tenant_id, read_text(v)); }},
    {"tenantName", false,
     [](DownloadConfig& r, const json& v) { return assign(r, &DownloadConfig::tenant_name, read_text(v)); }},
    {"rangeFrom", false,
     [](DownloadConfig& r, const json& v) { return assign(r, &DownloadConfig::range_from, read_date(v)); }},
    {"rangeTo", false,
     [](DownloadConfig& r, const json& v) { return assign(r, &DownloadConfig::range_to, read_date(v)); }},
    {"destination", false,
     [](DownloadConfig& r, const json& v) { return assign(r, &DownloadConfig::destination, read_destination(v)); }},
    {"swidoc", false,
     [](DownloadConfig& r, const json& v) {
       return assign(r, &DownloadConfig::swidoc, read_enum<SwidocMode>(v, kSwidocValues, &swidoc_mode_from));
     }},
}};

using DF = Field<Document>;
// The order counts here in the same way. An optional field may be left out of an object, and its
// value may also be null.
const std::array<DF, 9> kDocumentFields{{
    {"uuid", false, [](Document& r, const json& v) { return assign(r, &Document::uuid, read_text(v)); }},
    {"kind", false,
     [](Document& r, const json& v) {
       return assign(r, &Document::kind, read_enum<DocumentKind>(v, kKindValues, &document_kind_from));
     }},
    {"date", false, [](Document& r, const json& v) { return assign(r, &Document::date, read_date(v)); }},
    {"fileName", false, [](Document& r, const json& v) { return assign(r, &Document::file_name, read_text(v)); }},
    {"remoteId", false, [](Document& r, const json& v) { return assign(r, &Document::remote_id, read_text(v)); }},
    {"number", false, [](Document& r, const json& v) { return assign(r, &Document::number, read_text(v)); }},
    {"receiver", true, [](Document& r, const json& v) { return assign(r, &Document::receiver, read_opt_text(v)); }},
    {"amount", true, [](Document& r, const json& v) { return assign(r, &Document::amount, read_amount(v)); }},
    {"currency", true, [](Document& r, const json& v) { return assign(r, &Document::currency, read_opt_text(v)); }},
}};

// An object is matched by key, an array by position, and anything else is an invalid type.
template <class R, std::size_t N>
std::expected<R, std::string> read_record(const json& v, const std::array<Field<R>, N>& fields, std::string_view name) {
  // Optional fields that are absent keep the value the record starts with.
  R r;
  if (v.is_object()) {
    // Present values are read before missing ones are looked for, so {"language": 9} is reported
    // as an invalid value although six other fields are missing. Keys that the table does not know
    // are ignored.
    for (const auto& f : fields) {
      auto it = v.find(std::string(f.key));
      if (it == v.end()) continue;
      if (auto err = f.read(r, *it)) return Fail(*err);
    }
    for (const auto& f : fields)
      if (!f.optional && !v.contains(std::string(f.key))) return Fail(fmt::format("missing field `{}`", f.key));
    return r;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      // The length is checked along the way, so a bad early element is reported before a short
      // array. Three good elements for a DownloadConfig give "invalid length 3, expected struct
      // DownloadConfig with 7 elements".
      if (i >= v.size())
        return Fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, N));
      if (auto err = fields[i].read(r, v[i])) return Fail(*err);
    }
    // Surplus elements are noticed only after the first N have been read without error.
    if (v.size() > N) return Fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return r;
  }
  return Fail(invalid_type(v, fmt::format("struct {}", name)));
}

// ---- SQL rows -----------------------------------------------------------------------------

class Row {
 public:
  // Reads typed columns from one row and holds on to the first error. After an error the getters
  // return placeholder values, so a caller can read a whole record in one go but must check
  // error() before using it. The row is kept by reference and must outlive this object.
  explicit Row(const json& row) : row_(row) {}

  std::optional<std::string> error() const { return error_; }

  // Null means that an error is recorded, now or earlier. For a nullable column that holds null,
  // the answer is a pointer to a JSON null, which the caller has to test for itself.
  const json* column(std::string_view name, bool nullable) {
    // Once a column has failed, the later ones are not even looked up.
    if (error_) return nullptr;
    if (!row_.is_object()) {
      error_ = "row is not a set of columns";
      return nullptr;
    }
    auto it = row_.find(std::string(name));
    if (it == row_.end()) {
      error_ = fmt::format("no column found for name: {}", name);
      return nullptr;
    }
    if (it->is_null() && !nullable) {
      fail(name, "unexpected null; try decoding as an `Option`");
      return nullptr;
    }
    return &*it;
  }

  void fail(std::string_view name, std::string_view why) {
    // The first error wins, since later ones may only follow from it.
    if (!error_) error_ = fmt::format("error occurred while decoding column \"{}\": {}", name, why);
  }

  std::string text(std::string_view name) {
    const json* v = column(name, false);
    // The empty string is a placeholder here; a column may also really hold one, and only error()
    // tells the two apart.
    if (v == nullptr) return {};
    if (!v->is_string()) {
      fail(name, "mismatched types; expected TEXT");
      return {};
    }
    return v->get<std::string>();
  }

  std::optional<std::string> opt_text(std::string_view name) {
    const json* v = column(name, true);
    // A failed lookup and a stored null both give none; the difference is that the first has set
    // the error.
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      fail(name, "mismatched types; expected TEXT");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  Date date(std::string_view name) {
    std::string t = text(name);
    // Stops before the placeholder text of a failed read is parsed as a date. A column that is
    // really empty goes on and fails with "premature end of input".
    if (error_) return {};
    auto d = parse_date(t);
    if (!d) {
      fail(name, d.error());
      return {};
    }
    return *d;
  }

  std::optional<double> opt_real(std::string_view name) {
    const json* v = column(name, true);
    if (v == nullptr || v->is_null()) return std::nullopt;
    // A whole number stored in the column is accepted and widened to a double.
    if (!v->is_number()) {
      fail(name, "mismatched types; expected REAL");
      return std::nullopt;
    }
    return finite_amount(v->get<double>());
  }

  template <class E>
  E enumeration(std::string_view name, std::string_view type, std::optional<E> (*from)(std::int64_t)) {
    const json* v = column(name, false);
    if (v == nullptr) return E{};
    // True for signed and unsigned integers, but not for booleans or floating-point numbers.
    if (!v->is_number_integer()) {
      fail(name, "mismatched types; expected INTEGER");
      return E{};
    }
    // An unsigned value above the int64 range is clamped to its maximum, so it fails the range
    // test below. A plain cast could make it negative: 18446744073709551615 would be reported as
    // -1.
    const std::int64_t n = v->is_number_unsigned()
                               ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                     v->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                               : v->get<std::int64_t>();
    // Two different errors: 300 does not fit eight bits, while 6 for a DocumentKind fits but is
    // then refused as an invalid enum value.
    if (n < 0 || n > 255) {
      fail(name, fmt::format("value {} does not fit an 8-bit unsigned integer", n));
      return E{};
    }
    if (auto e = from(n)) return *e;
    fail(name, fmt::format("invalid value {} for enum {}", n, type));
    return E{};
  }

 private:
  const json& row_;
  std::optional<std::string> error_;
};

// One body for both JSON types. With ordered_json, the order of the assignments is the order of
// the output; the plain type sorts its keys.
template <class J>
void write_tenant(J& j, const Tenant& t) {
  j = J::object();
  j["uuid"] = t.uuid;
  j["name"] = t.name;
  // An absent value is written as null instead of being left out, so the reader always finds the
  // same six keys.
  j["initials"] = t.initials ? J(*t.initials) : J(nullptr);
  j["initials_color"] = t.initials_color ? J(*t.initials_color) : J(nullptr);
  j["logo"] = t.logo ? J(*t.logo) : J(nullptr);
  j["language"] = t.language ? J(static_cast<int>(*t.language)) : J(nullptr);
}

}  // namespace

std::optional<Language> language_from_iso(std::string_view code) {
  // The first two characters, not bytes: a multi-byte first character never matches.
  if (code.size() < 2) return std::nullopt;
  auto c0 = static_cast<unsigned char>(code[0]);
  auto c1 = static_cast<unsigned char>(code[1]);
  if (c0 >= 0x80 || c1 >= 0x80) return std::nullopt;
  // Both bytes are known to be ASCII here. Only these two count, whatever follows them: "de-CH"
  // and "DE" both give German.
  const std::string two{static_cast<char>(std::tolower(c0)), static_cast<char>(std::tolower(c1))};
  if (two == "de") return Language::German;
  if (two == "fr") return Language::French;
  if (two == "it") return Language::Italian;
  if (two == "en") return Language::English;
  return std::nullopt;
}

std::optional<DocumentKind> document_kind_from(std::int64_t v) {
  // The cast relies on the range test, as the valid values run from 1 to 5 without gaps.
  if (v >= 1 && v <= 5) return static_cast<DocumentKind>(v);
  return std::nullopt;
}

std::optional<Language> language_from(std::int64_t v) {
  if (v >= 1 && v <= 4) return static_cast<Language>(v);
  return std::nullopt;
}

std::optional<SwidocMode> swidoc_mode_from(std::int64_t v) {
  // The valid values have gaps, so they are listed one by one instead of tested as a range.
  switch (v) {
    case 0:
    case 5:
    case 10:
    case 20:
    case 255:
      return static_cast<SwidocMode>(v);
    default:
      return std::nullopt;
  }
}

std::expected<Date, std::string> parse_date(std::string_view text) {
  // Exactly YYYY-MM-DD.
  static constexpr std::string_view kShape = "dddd-dd-dd";
  // Walks the shape, not the text, so the first deviation decides the message: "2024-02" ends too
  // early, and "2024-2-01" has a dash at index 6 where a digit is expected.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (i >= text.size()) return Fail("premature end of input");
    const bool want_digit = kShape[i] == 'd';
    const char c = text[i];
    if (want_digit ? !(c >= '0' && c <= '9') : c != '-') return Fail("input contains invalid characters");
  }
  // Longer input is refused even if it starts with a valid date, such as a date followed by a
  // time.
  if (text.size() > kShape.size()) return Fail("trailing input");
  const Date d{std::chrono::year(to_int(text.substr(0, 4))),
               std::chrono::month(static_cast<unsigned>(to_int(text.substr(5, 2)))),
               std::chrono::day(static_cast<unsigned>(to_int(text.substr(8, 2))))};
  // The shape says nothing about the calendar: "2024-02-29" passes, but "2023-02-29" and
  // "2024-13-01" are out of range.
  if (!d.ok()) return Fail("input is out of range");
  return d;
}

std::expected<DownloadConfig, std::string> read_download_config(const nlohmann::json& v) {
  return read_record(v, kConfigFields, "DownloadConfig");
}

std::expected<Document, std::string> read_document(const nlohmann::json& v) {
  return read_record(v, kDocumentFields, "Document");
}

std::expected<DownloadConfig, std::string> DownloadConfig::from_row(const nlohmann::json& row) {
  // The reads below need no checks of their own, because the first error is kept and tested once
  // before the record is returned. Their order decides which of several bad columns is reported.
  Row r(row);
  DownloadConfig c;
  c.language = r.enumeration<Language>("language", "Language", &language_from);
  c.tenant_id = r.text("tenant_id");
  c.tenant_name = r.text("tenant_name");
  c.range_from = r.date("range_from");
  c.range_to = r.date("range_to");
  c.destination = r.text("destination");
  c.swidoc = r.enumeration<SwidocMode>("swidoc", "SwidocMode", &swidoc_mode_from);
  if (auto e = r.error()) return Fail(*e);
  return c;
}

std::expected<Document, std::string> Document::from_row(const nlohmann::json& row) {
  Row r(row);
  Document d;
  d.uuid = r.text("uuid");
  d.kind = r.enumeration<DocumentKind>("kind", "DocumentKind", &document_kind_from);
  d.date = r.date("date");
  d.file_name = r.text("file_name");
  d.remote_id = r.text("remote_id");
  d.number = r.text("number");
  // These last three columns may hold null, but they must still be part of the row: a column that
  // is absent is an error.
  d.receiver = r.opt_text("receiver");
  d.amount = r.opt_real("amount");
  d.currency = r.opt_text("currency");
  if (auto e = r.error()) return Fail(*e);
  return d;
}

// Returns the ordered form, which keeps the field order of write_tenant.
nlohmann::ordered_json to_json(const Tenant& t) {
  nlohmann::ordered_json j;
  write_tenant(j, t);
  return j;
}

// The JSON library finds these two overloads by argument-dependent lookup, which lets a Tenant be
// assigned to either JSON type directly.
void to_json(nlohmann::json& j, const Tenant& t) { write_tenant(j, t); }
void to_json(nlohmann::ordered_json& j, const Tenant& t) { write_tenant(j, t); }

}  // namespace quillbox::domain
