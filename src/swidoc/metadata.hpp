#pragma once
#include <string>
#include <vector>

#include "domain/records.hpp"
#include "swidoc/request.hpp"

namespace quillbox::swidoc {

// Labels follow the download's language, never the interface language.
std::string swidoc_desc(const domain::DownloadConfig& config, const domain::Document& document);
std::vector<std::string> swidoc_tags(const domain::DownloadConfig& config, const domain::Document& document);
std::vector<SearchAttribute> swidoc_attrs(const domain::DownloadConfig& config, const domain::Document& document);
// "AbaNinja/" and the document's folder below the target folder.
std::string swidoc_file_path(const domain::DownloadConfig& config, const domain::Document& document);

}  // namespace quillbox::swidoc
