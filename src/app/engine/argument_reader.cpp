/*
 * Turns one JSON value of a call into a typed C++ value, or into an error text that names the
 * argument and the command. The readers share one path: look the key up, check the JSON kind,
 * check the range where there is one, then convert. Scalars are converted here, while the two
 * record types go through the readers of the domain module. Nothing is coerced, so a number is
 * never taken for a string or the reverse.
 */
#include "app/engine/argument_reader.hpp"

#include <limits>

namespace quillbox::app {
namespace {

// What the page sent, for the error text; strings are shown, other values only by kind.
std::string describe(const shell::json& v) {
  // Strings go through dump(), which adds the quotes and escapes what is inside them. Arrays and
  // objects are named only by kind, which keeps the message short however large the value is.
  switch (v.type()) {
    case shell::json::value_t::null:
      return "null";
    case shell::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case shell::json::value_t::number_integer:
    case shell::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case shell::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case shell::json::value_t::string:
      return "string " + v.dump();
    case shell::json::value_t::array:
      return "sequence";
    case shell::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Null means that the key is absent or that args is no object. A key that holds JSON null still
// gives a valid pointer, so callers can tell the two apart. The pointer leads into args and is
// valid only as long as args is.
const shell::json* lookup(const shell::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string missing(std::string_view command, std::string_view key) {
  return argument_error(command, key, "missing required key " + std::string(key));
}

// The domain reader knows neither the command nor the key, so its error text is wrapped here, for
// example "missing field `uuid`" behind the usual prefix.
template <class T>
std::expected<T, std::string> record(std::string_view command, const shell::json& args, std::string_view key,
                                     std::expected<T, std::string> (*reader)(const nlohmann::json&)) {
  const shell::json* v = lookup(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // The record readers take the plain JSON type: only this one value is converted, on the
  // command's thread, and its depth was bounded when the call was parsed.
  auto r = reader(nlohmann::json(*v));
  if (!r) return std::unexpected(argument_error(command, key, r.error()));
  return r;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

std::expected<std::string, std::string> ArgumentReader<std::string>::read(std::string_view command,
                                                                          const shell::json& args,
                                                                          std::string_view key) {
  const shell::json* v = lookup(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // The number 5 for "otp" gives "invalid args `otp` for command `abaninja_otp`: invalid type:
  // integer `5`, expected a string".
  if (!v->is_string())
    return std::unexpected(argument_error(command, key, "invalid type: " + describe(*v) + ", expected a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgumentReader<std::optional<std::string>>::read(
    std::string_view command, const shell::json& args, std::string_view key) {
  const shell::json* v = lookup(args, key);
  // Unlike the plain string reader, a missing key is no error here, so the test for null must come
  // before the type check.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string())
    return std::unexpected(argument_error(command, key, "invalid type: " + describe(*v) + ", expected a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::uint32_t, std::string> ArgumentReader<std::uint32_t>::read(std::string_view command,
                                                                              const shell::json& args,
                                                                              std::string_view key) {
  const shell::json* v = lookup(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  // Unsigned values go first because is_number_integer() is true for them as well, and a value
  // above the int64 range would turn negative in the signed branch. 4294967295 passes; 4294967296
  // is refused as an invalid value.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::unexpected(argument_error(command, key, "invalid value: " + describe(*v) + ", expected u32"));
  }
  if (v->is_number_integer()) {  // stored signed: a parsed negative number, or a value built in code
    const auto n = v->get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::unexpected(argument_error(command, key, "invalid value: " + describe(*v) + ", expected u32"));
  }
  // Floating-point numbers end here too, even whole ones: 3.0 is an invalid type, not 3.
  return std::unexpected(argument_error(command, key, "invalid type: " + describe(*v) + ", expected u32"));
}

std::expected<domain::DownloadConfig, std::string> ArgumentReader<domain::DownloadConfig>::read(
    std::string_view command, const shell::json& args, std::string_view key) {
  return record<domain::DownloadConfig>(command, args, key, &domain::read_download_config);
}

std::expected<domain::Document, std::string> ArgumentReader<domain::Document>::read(std::string_view command,
                                                                                    const shell::json& args,
                                                                                    std::string_view key) {
  return record<domain::Document>(command, args, key, &domain::read_document);
}

}  // namespace quillbox::app
