#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "domain/records.hpp"

namespace quillbox::domain {

std::string sanitize_name_chars(std::string_view s);
std::string generate_file_name(const Date& date, std::string_view number, const std::optional<std::string>& receiver);
std::filesystem::path local_path(const DownloadConfig& config, const Document& document);

}  // namespace quillbox::domain
