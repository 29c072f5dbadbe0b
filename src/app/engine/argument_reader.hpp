#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "domain/records.hpp"
#include "shell/core/ipc.hpp"

namespace quillbox::app {

// Reads one argument of a call by its key, from the arguments as the call message was parsed
// (no copy of the whole argument object). The failure is the plain text the page receives;
// it names the argument and the command.
template <class T>
struct ArgumentReader;

template <>
struct ArgumentReader<std::string> {
  static std::expected<std::string, std::string> read(std::string_view command, const shell::json& args,
                                                      std::string_view key);
};

// Absent and null are both none.
template <>
struct ArgumentReader<std::optional<std::string>> {
  static std::expected<std::optional<std::string>, std::string> read(std::string_view command, const shell::json& args,
                                                                     std::string_view key);
};

// A JSON integer from 0 to 4294967295.
template <>
struct ArgumentReader<std::uint32_t> {
  static std::expected<std::uint32_t, std::string> read(std::string_view command, const shell::json& args,
                                                        std::string_view key);
};

template <>
struct ArgumentReader<domain::DownloadConfig> {
  static std::expected<domain::DownloadConfig, std::string> read(std::string_view command, const shell::json& args,
                                                                 std::string_view key);
};

template <>
struct ArgumentReader<domain::Document> {
  static std::expected<domain::Document, std::string> read(std::string_view command, const shell::json& args,
                                                           std::string_view key);
};

template <class T>
std::expected<T, std::string> read_argument(std::string_view command, const shell::json& args, std::string_view key) {
  return ArgumentReader<T>::read(command, args, key);
}

// "invalid args `key` for command `command`: why"
std::string argument_error(std::string_view command, std::string_view key, std::string_view why);

}  // namespace quillbox::app
