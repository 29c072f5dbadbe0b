/*
 * Builds the JSON and base64 text of an archive upload. Metadata goes into an order-preserving
 * JSON object, is dumped as compact text, and is then used alone or joined to file content that
 * the caller has already encoded. No state is shared between the calls.
 */
#include "swidoc/request.hpp"

#include <openssl/evp.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quillbox::swidoc {

std::optional<std::uint64_t> duration_ms(domain::SwidocMode mode) {
  // A day has 86'400'000 ms, so a year is 31'622'400'000 ms and five years are 158'112'000'000 ms,
  // which needs 64 bits.
  constexpr std::uint64_t year_ms = 366ULL * 86'400'000ULL;
  switch (mode) {
    case domain::SwidocMode::_5:
      return 5 * year_ms;
    case domain::SwidocMode::_10:
      return 10 * year_ms;
    case domain::SwidocMode::_20:
      return 20 * year_ms;
    case domain::SwidocMode::Unlimited:
      return std::nullopt;
    // Off leaves the switch without returning and so reaches the throw, as would a value outside
    // the enumeration.
    case domain::SwidocMode::Off:
      break;
  }
  throw std::logic_error("invalid config for swidoc");
}

namespace {

nlohmann::ordered_json to_ordered(const Metadata& m) {
  nlohmann::ordered_json attrs = nlohmann::ordered_json::array();
  for (const auto& a : m.search_attributes) {
    nlohmann::ordered_json o;
    o["name"] = a.name;
    o["value"] = a.value;
    attrs.push_back(std::move(o));
  }
  nlohmann::ordered_json o;
  o["fileName"] = m.file_name;
  o["filePath"] = m.file_path;
  o["description"] = m.description;
  o["tags"] = m.tags;
  // An empty optional becomes an explicit null, which keeps the key in the output.
  o["archiveDuration"] = m.archive_duration ? nlohmann::ordered_json(*m.archive_duration) : nlohmann::ordered_json();
  o["searchAttributes"] = std::move(attrs);
  return o;
}

}  // namespace

std::string metadata_json(const Metadata& m) {
  // Invalid UTF-8 is replaced by U+FFFD here; with the default handler dump would throw.
  return to_ordered(m).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string upload_request_json(const std::string& file_content_base64, const Metadata& m) {
  // Written by hand so the (large) base64 text is copied once; it needs no JSON escaping.
  std::string meta = metadata_json(m);
  std::string body;
  // The fixed pieces take 16 + 13 + 1 = 30 characters, so 32 spare bytes avoid a reallocation.
  body.reserve(file_content_base64.size() + meta.size() + 32);
  body += R"({"fileContent":")";
  body += file_content_base64;
  body += R"(","metadata":)";
  body += meta;
  body += '}';
  return body;
}

std::string base64_encode(const std::string& bytes) {
  // EVP_EncodeBlock takes an int length: encode in chunks whose size is a multiple of 3.
  constexpr std::size_t chunk = 3 * 1024 * 1024;
  std::string out;
  out.reserve(4 * ((bytes.size() + 2) / 3));
  // The extra byte takes the NUL that EVP_EncodeBlock writes after the text; append leaves it out.
  std::string buf(4 * (chunk / 3) + 1, '\0');
  for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
    std::size_t n = std::min(chunk, bytes.size() - pos);
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + pos), static_cast<int>(n));
    out.append(buf.data(), static_cast<std::size_t>(written));
  }
  return out;
}

}  // namespace quillbox::swidoc
