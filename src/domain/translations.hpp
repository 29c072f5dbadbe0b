#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::domain {

// The back end's own labels (kind names, archive search attributes) in "de", "en", "fr" and
// "it". A locale with subtags ("de-CH") falls back to its shorter forms. None when not found.
std::optional<std::string> try_translate(std::string_view locale, std::string_view key);

}  // namespace quillbox::domain
