#pragma once
#include <string>

namespace quillbox::swidoc {

// "404 Not Found": the status number and its reason phrase (the number alone when unknown).
std::string status_text(int status);

}  // namespace quillbox::swidoc
