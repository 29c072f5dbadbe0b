#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "log/error.hpp"

namespace quillbox::abaninja::login {

// A login page is a few kilobytes. Gumbo's time grows with the square of some page shapes
// (deep nesting, many attributes on one tag): the worst take about 2 s at this size and
// minutes at 1 MiB, so a larger page is refused before it is parsed.
inline constexpr std::size_t kMaxPageBytes = 128 * 1024;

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
