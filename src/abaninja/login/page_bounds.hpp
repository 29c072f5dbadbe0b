#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quillbox::abaninja::login {

// What makes Gumbo slow is the shape of a page, not its size. Every block start tag and many
// end tags look down the stack of open elements (for a <p> to close, for the element in
// scope), so time grows with start tags times depth: 20,000 unclosed <div> take 1.3 s, 400,000
// take minutes. A tag's attributes are checked against each other for duplicates (20,000 on
// one tag: 2 s). Formatting elements left open are reopened at every later paragraph
// (<p><b id=1></p><p><b id=2></p>...: 5,000 of them took 8 s and 4.7 GB).
// A login page nests a few dozen deep (browsers cut their trees at 512). Up to the bound each
// open element still costs every later tag a step: at this bound the worst 2 MB take 0.5 s.
inline constexpr std::size_t kMaxOpenElements = 128;
// Noah's Ark keeps three of a kind; real pages leave a handful of formatting elements open.
inline constexpr std::size_t kMaxOpenFormatting = 64;
// Formatting elements reopened over the whole page, at about 200 bytes each in Gumbo.
inline constexpr std::size_t kMaxReopenedFormatting = 200'000;
// Tags of real pages carry a dozen attributes.
inline constexpr std::size_t kMaxAttributes = 64;

// The page as Gumbo is given it: the same text, but a start tag that would open an element
// beyond these bounds is left out together with its end tag (its content then belongs to the
// enclosing element), attributes past the bound on one tag are left out (the first "action",
// "id" and "type" always kept), open formatting elements are closed once the reopening bound
// is spent, and each "<" before a letter in text that opens no tag here (comments, doctypes,
// CDATA sections, the text of scripts, styles and other raw text elements) is written "&lt;",
// so however Gumbo reads such text it finds no start tag there that these bounds did not
// count. Inputs and forms are never left out (but forms nested in a template). Linear in the
// page's length; a page inside the bounds keeps its elements.
std::string bound_page_shape(std::string_view html);

}  // namespace quillbox::abaninja::login
