/*
 * Helpers that read a log file back as one string or as separate lines.
 */
#pragma once
#include "support/temp_dir.hpp"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/logger.hpp"

namespace quillbox::testing {

// A private folder per test, removed afterwards.
inline std::string read_text(const std::filesystem::path& p) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty line: "a\nb\n" gives two entries.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace quillbox::testing
