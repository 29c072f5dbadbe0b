#pragma once
#include <string>
#include <vector>

namespace quillbox::shell {

// The web view's preferred languages from the system's locale names, most preferred first
// ("de_CH.UTF-8", "de_CH", "de", "C" -> "de-CH", "de"); "en" when only C/POSIX is set.
std::vector<std::string> preferred_languages(const std::vector<std::string>& locale_names);

}  // namespace quillbox::shell
