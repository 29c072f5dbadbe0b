#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Strict reading of JSON replies: a key that is read must be given once, required keys must
// be there, optional ones may be null or missing, texts must be strings and unsigned fields
// non-negative integers in range. Keys nobody reads may repeat: a service adding a harmless
// field twice must not fail a whole reply. Messages name keys and positions only, never
// values: replies may hold tokens.
namespace quillbox::oauth::json_reader {

// The keys given more than once, per object of one parsed document.
class RepeatedKeys {
 public:
  void add(const nlohmann::json& object, std::string key);
  bool contains(const nlohmann::json& object, std::string_view key) const;
  // Keeps a replaced value alive, so no object of the document is ever at its address.
  void retire(nlohmann::json&& replaced) { retired_.push_back(std::move(replaced)); }

 private:
  // An object's member map stays where it is when the value holding it moves.
  std::set<std::pair<const void*, std::string>, std::less<>> keys_;
  std::vector<nlohmann::json> retired_;
};

struct Parsed {
  nlohmann::json value;
  RepeatedKeys repeated;
};

// Refuses a text nested deeper than net::kMaxJsonDepth before building anything.
std::expected<Parsed, std::string> parse_strict(std::string_view text);

// Reads the fields of one object; the first fault is kept in `error` and later reads
// answer empty values, so a record is read in one go and checked once.
class ObjectReader {
 public:
  ObjectReader(const nlohmann::json& value, std::string path, std::string& error,
               const RepeatedKeys* repeated = nullptr);

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  std::uint64_t u64(std::string_view key);
  std::uint32_t u32(std::string_view key);
  // A required array; null when missing or not an array (the fault is recorded).
  const nlohmann::json* list(std::string_view key);
  // The value of a required key of any type; null when missing (the fault is recorded).
  const nlohmann::json* value(std::string_view key);
  // The value of an optional key, null when missing or JSON null.
  const nlohmann::json* optional_value(std::string_view key);

  const std::string& path() const { return path_; }
  bool ok() const { return error_.empty(); }
  void fail(std::string message);

 private:
  const nlohmann::json* find(std::string_view key, bool required);

  const nlohmann::json* object_ = nullptr;
  const RepeatedKeys* repeated_ = nullptr;
  std::string path_;
  std::string& error_;
};

// Typed checks of single values (for lists of plain values and for ObjectReader).
std::optional<std::string> read_text(const nlohmann::json& v);
std::optional<std::uint64_t> read_u64(const nlohmann::json& v);
std::optional<std::uint32_t> read_u32(const nlohmann::json& v);
std::string type_name(const nlohmann::json& v);

}  // namespace quillbox::oauth::json_reader
