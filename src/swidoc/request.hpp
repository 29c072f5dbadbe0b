#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/records.hpp"

namespace quillbox::swidoc {

struct SearchAttribute {
  std::string name;
  std::string value;
  friend bool operator==(const SearchAttribute&, const SearchAttribute&) = default;
};

struct Metadata {
  std::string file_name;
  std::string file_path;
  std::string description;
  std::vector<std::string> tags;
  std::optional<std::uint64_t> archive_duration;  // none: unlimited retention
  std::vector<SearchAttribute> search_attributes;
};

// Retention in whole years of 366 days, in milliseconds; none for Unlimited.
// Off is no retention at all: a broken invariant (throws std::logic_error).
std::optional<std::uint64_t> duration_ms(domain::SwidocMode mode);

// Compact JSON of the metadata, every key always written, in the archive's order.
std::string metadata_json(const Metadata& m);

// The UploadRequest body: {"fileContent": <base64>, "metadata": {...}}.
std::string upload_request_json(const std::string& file_content_base64, const Metadata& m);

// RFC 4648 base64, standard alphabet, "=" padding.
std::string base64_encode(const std::string& bytes);

}  // namespace quillbox::swidoc
