#include "abaninja/login/page_tokens.hpp"

#include <utility>

namespace quillbox::abaninja::login::shape {
namespace {

char at(std::string_view in, std::size_t k) { return k < in.size() ? in[k] : '\0'; }

}  // namespace

Tag read_tag(std::string_view in, std::size_t from) {
  Tag t;
  std::size_t k = from;
  while (k < in.size() && !space(in[k]) && in[k] != '/' && in[k] != '>') t.name += lower(in[k++]);
  t.name_text = in.substr(from, k - from);
  while (k < in.size()) {
    const char c = in[k];
    if (space(c)) {
      ++k;
    } else if (c == '/') {
      t.self_closing = at(in, k + 1) == '>';
      ++k;
    } else if (c == '>') {
      t.end = k + 1;
      return t;
    } else {
      const std::size_t start = k;
      Attribute a;
      a.name += lower(in[k++]);  // a leading "=" belongs to the name
      while (k < in.size() && !space(in[k]) && in[k] != '/' && in[k] != '>' && in[k] != '=')
        a.name += lower(in[k++]);
      std::size_t after = k;
      while (after < in.size() && space(in[after])) ++after;
      if (at(in, after) == '=') {
        k = after + 1;
        while (k < in.size() && space(in[k])) ++k;
        if (at(in, k) == '"' || at(in, k) == '\'') {
          const auto close = in.find(in[k], k + 1);
          if (close == std::string_view::npos) return t;
          k = close + 1;
        } else {
          while (k < in.size() && !space(in[k]) && in[k] != '>') ++k;
        }
      }
      a.text = in.substr(start, k - start);
      t.attributes.push_back(std::move(a));
      t.self_closing = false;
    }
  }
  return t;  // the page ends inside the tag: the tokenizer drops it
}

bool name_at(std::string_view in, std::size_t k, std::string_view name) {
  if (k + name.size() > in.size()) return false;
  for (std::size_t c = 0; c < name.size(); ++c)
    if (lower(in[k + c]) != name[c]) return false;
  const char after = at(in, k + name.size());
  return space(after) || after == '/' || after == '>';
}

std::size_t script_end(std::string_view in, std::size_t from) {
  enum { Plain, Escaped, DoubleEscaped } state = Plain;
  for (std::size_t k = from; k < in.size(); ++k) {
    const char c = in[k];
    if (c == '>' && state != Plain && k >= 2 && in[k - 1] == '-' && in[k - 2] == '-') {
      state = Plain;
    } else if (c != '<') {
      continue;
    } else if (state == Plain && in.substr(k).starts_with("<!--")) {
      state = Escaped;
      k += 3;
    } else if (at(in, k + 1) == '/' && name_at(in, k + 2, "script")) {
      if (state != DoubleEscaped) return k;
      state = Escaped;
    } else if (state == Escaped && name_at(in, k + 1, "script")) {
      state = DoubleEscaped;
    }
  }
  return std::string_view::npos;
}

}  // namespace quillbox::abaninja::login::shape
