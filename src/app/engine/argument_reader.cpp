#include "app/engine/argument_reader.hpp"

#include <limits>

namespace quillbox::app {
namespace {

// What the page sent, for the error text; strings are shown, other values only by kind.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + v.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

const nlohmann::json* lookup(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string missing(std::string_view command, std::string_view key) {
  return argument_error(command, key, "missing required key " + std::string(key));
}

template <class T>
std::expected<T, std::string> record(std::string_view command, const nlohmann::json& args, std::string_view key,
                                     std::expected<T, std::string> (*reader)(const nlohmann::json&)) {
  const nlohmann::json* v = lookup(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  auto r = reader(*v);
  if (!r) return std::unexpected(argument_error(command, key, r.error()));
  return r;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

std::expected<std::string, std::string> ArgumentReader<std::string>::read(std::string_view command,
                                                                          const nlohmann::json& args,
                                                                          std::string_view key) {
  const nlohmann::json* v = lookup(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
  if (!v->is_string())
    return std::unexpected(argument_error(command, key, "invalid type: " + describe(*v) + ", expected a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgumentReader<std::optional<std::string>>::read(
    std::string_view command, const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* v = lookup(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string())
    return std::unexpected(argument_error(command, key, "invalid type: " + describe(*v) + ", expected a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::uint32_t, std::string> ArgumentReader<std::uint32_t>::read(std::string_view command,
                                                                              const nlohmann::json& args,
                                                                              std::string_view key) {
  const nlohmann::json* v = lookup(args, key);
  if (v == nullptr) return std::unexpected(missing(command, key));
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
  return std::unexpected(argument_error(command, key, "invalid type: " + describe(*v) + ", expected u32"));
}

std::expected<domain::DownloadConfig, std::string> ArgumentReader<domain::DownloadConfig>::read(
    std::string_view command, const nlohmann::json& args, std::string_view key) {
  return record<domain::DownloadConfig>(command, args, key, &domain::read_download_config);
}

std::expected<domain::Document, std::string> ArgumentReader<domain::Document>::read(std::string_view command,
                                                                                    const nlohmann::json& args,
                                                                                    std::string_view key) {
  return record<domain::Document>(command, args, key, &domain::read_document);
}

}  // namespace quillbox::app
