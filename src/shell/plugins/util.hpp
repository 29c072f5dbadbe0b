#pragma once
// Small helpers shared by the plugins: argument reading, base64.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/ipc.hpp"

namespace quillbox::shell::plugins {

// Reads a required string argument; the error is the plain rejection text.
std::expected<std::string, std::string> string_arg(const json& args, std::string_view name);
// An optional string argument: absent or null gives nullopt; another type is an error.
std::expected<std::optional<std::string>, std::string> optional_string_arg(const json& args, std::string_view name);

// Strict standard base64 (padding required, whitespace not allowed).
std::optional<std::string> base64_decode(std::string_view text);

// Glob of a scope entry: "**" crosses folders, "*" and "?" do not.
bool glob_match(std::string_view pattern, std::string_view text, bool literal_separator);

// Whether value passes a scope (allowed by an entry under `field`, denied by none).
bool scope_allows(const std::vector<json>& allow, const std::vector<json>& deny, std::string_view field,
                  std::string_view value, bool literal_separator);

}  // namespace quillbox::shell::plugins
