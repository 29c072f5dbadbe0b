// The strict JSON readers (replies of the accounting service and the identity provider, the
// window's call message) against simdjson, a validating parser of its own. Properties: both
// accept or both refuse every text; where both accept, they read the same values (for a
// repeated key, the last one, as the strict reader keeps); a call is read exactly when its
// text is a JSON object with a command name and object arguments.
#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>

#include "common.hpp"
#include "net/json_depth.hpp"
#include "oauth/json_reader.hpp"
#include "shell/window/call_message.hpp"

using namespace quillbox;
using nlohmann::json;

namespace {

simdjson::dom::parser& reference() {
  static simdjson::dom::parser parser;
  return parser;
}

std::string where(const std::string& path) { return path.empty() ? "the top level" : path; }

void same(const json& ours, simdjson::dom::element theirs, const std::string& path) {
  using T = simdjson::dom::element_type;
  auto differ = [&] { fuzz::property_broken("the strict reader reads another value than simdjson", where(path)); };
  switch (theirs.type()) {
    case T::NULL_VALUE:
      if (!ours.is_null()) differ();
      return;
    case T::BOOL:
      if (!ours.is_boolean() || ours.get<bool>() != bool(theirs)) differ();
      return;
    case T::STRING:
      if (!ours.is_string() || ours.get_ref<const std::string&>() != std::string_view(theirs)) differ();
      return;
    case T::UINT64:
      if (!ours.is_number_unsigned() || ours.get<std::uint64_t>() != std::uint64_t(theirs)) differ();
      return;
    case T::INT64:
      // nlohmann reads a non-negative integer as unsigned; simdjson those below 2^63 as signed.
      if (!ours.is_number_integer() || ours.get<std::int64_t>() != std::int64_t(theirs)) differ();
      return;
    case T::DOUBLE:
      if (!ours.is_number() || ours.get<double>() != double(theirs)) differ();
      return;
    case T::ARRAY: {
      if (!ours.is_array()) differ();
      std::size_t i = 0;
      for (auto item : simdjson::dom::array(theirs)) {
        if (i >= ours.size()) differ();
        same(ours[i], item, path + "[" + std::to_string(i) + "]");
        ++i;
      }
      if (i != ours.size()) differ();
      return;
    }
    case T::OBJECT: {
      if (!ours.is_object()) differ();
      // Each key's last value, as the strict reader keeps it.
      std::map<std::string_view, simdjson::dom::element> last;
      for (auto [key, value] : simdjson::dom::object(theirs)) last.insert_or_assign(key, value);
      if (last.size() != ours.size()) differ();
      for (const auto& [key, value] : last) {
        auto it = ours.find(std::string(key));
        if (it == ours.end()) differ();
        same(*it, value, path + "." + std::string(key));
      }
      return;
    }
    default:
      differ();
  }
}

// Whether an integer token outside strings lies beyond both int64 and uint64 (read from the
// text: a repeated key may have replaced the value that held it).
bool holds_integer_beyond_64_bits(std::string_view text) {
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i + 1;
    while (end < text.size() && std::string_view("0123456789.eE+-").find(text[end]) != std::string_view::npos) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (token.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t s64 = 0;
      std::uint64_t u64 = 0;
      const auto* first = token.data();
      const auto* last = token.data() + token.size();
      if (std::from_chars(first, last, s64).ec == std::errc::result_out_of_range &&
          std::from_chars(first, last, u64).ec != std::errc())
        return true;
    }
    i = end - 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto ours = oauth::json_reader::parse_strict(text);
  auto call = shell::parse_call(text);
  // Deeper than our limit: refused unread by both of ours, whatever simdjson says.
  if (!net::within_json_depth(text)) {
    if (ours || call) fuzz::property_broken("a text nested deeper than the limit was read");
    return 0;
  }
  // A leading byte order mark is the reader's choice (RFC 8259 8.1): ours skips it, simdjson
  // refuses it; it is compared on what follows.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  const simdjson::padded_string padded(text.starts_with(bom) ? text.substr(bom.size()) : text);
  auto theirs = reference().parse(padded);
  // An integer beyond 64 bits is valid JSON that simdjson gives up on and we read as a double.
  if (theirs.error() == simdjson::NUMBER_ERROR && ours && holds_integer_beyond_64_bits(text)) return 0;
  if (theirs.error() != simdjson::SUCCESS) {
    if (ours)
      fuzz::property_broken("the strict reader accepts what simdjson refuses", simdjson::error_message(theirs.error()));
    if (call)
      fuzz::property_broken("a call was read from what simdjson refuses", simdjson::error_message(theirs.error()));
    return 0;
  }
  if (!ours) fuzz::property_broken("the strict reader refuses what simdjson accepts", ours.error());
  same(ours->value, theirs.value(), "");

  const json& v = ours->value;
  const bool is_call = v.is_object() && v.contains("cmd") && v["cmd"].is_string() &&
                       !v["cmd"].get_ref<const std::string&>().empty() &&
                       (!v.contains("args") || v["args"].is_null() || v["args"].is_object());
  if (is_call != call.has_value())
    fuzz::property_broken(is_call ? "a valid call was refused" : "an invalid call was read",
                          call ? call->cmd : call.error());
  return 0;
}
