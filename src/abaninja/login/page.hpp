#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "log/error.hpp"

namespace quillbox::abaninja::login {

// Login pages themed with inline styles and images reach a few megabytes. What makes the
// parse slow is the page's shape, bounded before parsing (page_bounds.hpp); this only keeps
// a page from growing without end.
inline constexpr std::size_t kMaxPageBytes = 8 * 1024 * 1024;

// A parsed page of the identity provider: the login form or the one-time-code form.
struct Page {
  enum class Kind { Credentials, Otp };
  Kind kind = Kind::Credentials;
  std::string action;  // the form's action attribute, as written

  // The first "form[action]" in document order gives the action; exactly one "input#otp"
  // below the forms makes it an Otp page.
  static std::expected<Page, log::Error> parse(std::string_view html);
};

}  // namespace quillbox::abaninja::login
