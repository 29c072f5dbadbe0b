#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What the tree builder does with an element, by its name: the part of its rules the page
// shape bound follows.
namespace quillbox::abaninja::login::shape {

enum : std::uint32_t {
  kVoid = 1u << 0,
  kSpecial = 1u << 1,
  kScope = 1u << 2,  // ends the default scope
  kFormatting = 1u << 3,
  kRawText = 1u << 4,
  kClosesP = 1u << 5,
  kNoPush = 1u << 6,   // html, head, body: merged into the ones already open
  kForeign = 1u << 7,  // svg, math
  kTablePart = 1u << 8,
  kTableScope = 1u << 9,  // ends the table scope
  kButton = 1u << 10,     // ends the button scope too
  kList = 1u << 11,       // ends the list item scope too
  kHeading = 1u << 12,
  kClosesFormatting = 1u << 13,  // start tags after which Gumbo may have closed formatting elements
  kSvgIntegration = 1u << 14,    // HTML read again inside SVG
  kMathIntegration = 1u << 16,   // and inside MathML
  kBreakout = 1u << 15,          // leaves SVG or MathML
};

// Tag names of one page as small numbers, each with its kinds (0 for names of no kind here).
class TagNames {
 public:
  TagNames();
  int id(const std::string& name);  // lower case
  const std::string& name(int n) const { return names_[static_cast<std::size_t>(n)]; }
  std::uint32_t flags(int n) const { return flags_[static_cast<std::size_t>(n)]; }

 private:
  std::unordered_map<std::string, int> ids_;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> flags_;
};

}  // namespace quillbox::abaninja::login::shape
