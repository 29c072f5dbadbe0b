#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The tokenizer's own rules for reading tags and where raw text ends, for the page shape bound.
namespace quillbox::abaninja::login::shape {

inline bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct Attribute {
  std::string name;  // lower case
  std::string_view text;
};

struct Tag {
  std::string name;  // lower case
  std::string_view name_text;
  std::vector<Attribute> attributes;
  bool self_closing = false;
  std::size_t end = 0;  // one past ">"; 0: the page ends inside the tag
};

// The tag whose name starts at name_at in the page.
Tag read_tag(std::string_view in, std::size_t name_at);

// "name" at k, case aside, followed by a blank, "/" or ">".
bool name_at(std::string_view in, std::size_t k, std::string_view name);

// Where a script's text from `from` on ends: at "</script", except inside "<!--" ... "-->"
// after a "<script" there. npos: at the end of the page.
std::size_t script_end(std::string_view in, std::size_t from);

}  // namespace quillbox::abaninja::login::shape
