/*
 * Builds a document from JSON text through parser callbacks, noting per object which keys were
 * repeated, then reads typed fields out of it. parse_strict returns the document together with its
 * repeated keys, because those are filed by object address and mean nothing for another document.
 * ObjectReader passes every field read through find, which looks for an earlier fault, a repeated
 * key and a missing key, in that order. Faults go to a string the caller owns, so readers sharing
 * that string stop together at the first one.
 */
#include "oauth/json_reader.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "net/json_depth.hpp"

namespace quillbox::oauth::json_reader {
namespace {

using json = nlohmann::json;

// Builds the document like nlohmann's own DOM parser, noting every repeated key (the later
// value replaces the earlier, as nlohmann's parser does).
class StrictSax {
 public:
  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& k) {
    json* top = stack_.back();
    if (auto it = top->find(k); it != top->end()) {
      repeated.add(*top, k);
      // In {"a":{"b":1,"b":2},"a":{"b":3}} the first inner object is filed with a repeated "b".
      // Were it freed here, the second could land at its address and its single "b" would be
      // refused.
      repeated.retire(std::move(*it));
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // The exception's text quotes what was read last; only its number and the position go out.
    error_ = fmt::format("invalid JSON (parse error {}) at byte {}", ex.id, position);
    return false;
  }

  json root;
  RepeatedKeys repeated;
  std::string error_;

 private:
  // Stores a value in the innermost open container, or as the root when none is open, and returns
  // where it now lives so that open can push that address.
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(json&& v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }

  // Open containers, outermost first. The pointers stay valid because a parent gains no element
  // while a child is open, so an array can reallocate only after its children are popped.
  std::vector<json*> stack_;
  // One key serves all depths, as a value directly follows its key: in {"a":{"b":1}} the inner
  // object is placed under "a" before "b" overwrites it.
  std::string key_;
};

}  // namespace

void RepeatedKeys::add(const json& object, std::string key) {
  // Files the member map's address, not the json value's: a growing array moves its values, yet
  // entries for objects inside it still match.
  keys_.emplace(object.get_ptr<const json::object_t*>(), std::move(key));
}

bool RepeatedKeys::contains(const json& object, std::string_view key) const {
  if (keys_.empty()) return false;
  return keys_.find(std::pair<const void*, std::string>(object.get_ptr<const json::object_t*>(), key)) != keys_.end();
}

std::expected<Parsed, std::string> parse_strict(std::string_view text) {
  if (!net::within_json_depth(text))
    return std::unexpected(fmt::format("JSON nested deeper than {} levels", net::kMaxJsonDepth));
  StrictSax sax;
  // The last two arguments demand that the input ends after the value and make comments a syntax
  // error.
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(sax.error_.empty() ? std::string("invalid JSON") : sax.error_);
  // The reader takes a NUL byte for the end of the text and stops there. JSON allows none
  // outside a string (and one inside must be escaped), so what follows is trailing text.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected(fmt::format("invalid JSON (parse error 101) at byte {}", nul + 1));
  return Parsed{std::move(sax.root), std::move(sax.repeated)};
}

std::string type_name(const json& v) {
  // is_number_integer also holds for unsigned numbers, so this test must come first, or 5 would be
  // called negative.
  if (v.is_number_unsigned()) return "an unsigned integer";
  if (v.is_number_integer()) return "a negative integer";
  if (v.is_number_float()) return "a floating-point number";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "a value";
}

std::optional<std::string> read_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Goes by how the number was parsed: 1.0 is a float and refused although whole, and so is
// 18446744073709551616, which no longer fits 64 bits.
std::optional<std::uint64_t> read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // "-0" arrives as a signed integer.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint32_t> read_u32(const json& v) {
  auto n = read_u64(v);
  // The range is checked before narrowing, as the cast would turn 4294967296 into 0.
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Keeps a pointer to the value and references to the error string, so both must outlive the
// reader, as must the repeated keys.
ObjectReader::ObjectReader(const json& value, std::string path, std::string& error, const RepeatedKeys* repeated)
    : repeated_(repeated), path_(std::move(path)), error_(error) {
  if (!value.is_object()) {
    fail(fmt::format("invalid type: {}, expected an object", type_name(value)));
    return;
  }
  object_ = &value;
}

// Needs a message with text, since ok() takes an empty string to mean no fault.
void ObjectReader::fail(std::string message) {
  if (!error_.empty()) return;
  error_ = path_.empty() ? std::move(message) : fmt::format("{} at {}", message, path_);
}

const json* ObjectReader::find(std::string_view key, bool required) {
  if (!ok() || object_ == nullptr) return nullptr;
  // A key that is read must say one thing.
  if (repeated_ != nullptr && repeated_->contains(*object_, key)) {
    fail(fmt::format("duplicate field `{}`", key));
    return nullptr;
  }
  auto it = object_->find(key);
  // A required key holding null is returned, so text() reports a wrong type rather than a missing
  // field.
  if (it == object_->end() || (!required && it->is_null())) {
    if (required) fail(fmt::format("missing field `{}`", key));
    return nullptr;
  }
  return &*it;
}

std::string ObjectReader::text(std::string_view key) {
  const json* v = find(key, true);
  if (v == nullptr) return {};
  auto t = read_text(*v);
  if (!t) {
    fail(fmt::format("invalid type: {}, expected a string for `{}`", type_name(*v), key));
    return {};
  }
  return std::move(*t);
}

// Empty for an absent key and for a fault alike; ok() tells them apart.
std::optional<std::string> ObjectReader::optional_text(std::string_view key) {
  const json* v = find(key, false);
  if (v == nullptr) return std::nullopt;
  auto t = read_text(*v);
  if (!t) fail(fmt::format("invalid type: {}, expected a string for `{}`", type_name(*v), key));
  return t;
}

std::uint64_t ObjectReader::u64(std::string_view key) {
  const json* v = find(key, true);
  if (v == nullptr) return 0;
  auto n = read_u64(*v);
  if (!n) {
    fail(fmt::format("invalid value: {}, expected u64 for `{}`", type_name(*v), key));
    return 0;
  }
  return *n;
}

std::uint32_t ObjectReader::u32(std::string_view key) {
  const json* v = find(key, true);
  if (v == nullptr) return 0;
  auto n = read_u32(*v);
  if (!n) {
    // 5000000000 passes read_u64 and is reported as out of range, while -1 fails both and is named
    // by its type.
    const bool too_large = read_u64(*v).has_value();
    fail(fmt::format("invalid value: {}, expected u32 for `{}`", too_large ? "out of range" : type_name(*v), key));
    return 0;
  }
  return *n;
}

const json* ObjectReader::list(std::string_view key) {
  const json* v = find(key, true);
  if (v == nullptr) return nullptr;
  if (!v->is_array()) {
    fail(fmt::format("invalid type: {}, expected a sequence for `{}`", type_name(*v), key));
    return nullptr;
  }
  return v;
}

const json* ObjectReader::value(std::string_view key) { return find(key, true); }

const json* ObjectReader::optional_value(std::string_view key) { return find(key, false); }

}  // namespace quillbox::oauth::json_reader
