#pragma once
#include <filesystem>
#include <string_view>

namespace quillbox::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Sets up standard output and "<product name>.log" in log_dir (created when missing; a file
// over 40,000 bytes at start is deleted and begun anew). Safe to call once; records written
// before it go to standard output only.
void init_logger(const std::filesystem::path& log_dir);

// One record: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC), filtered by level Info
// and the per-target limits. Any thread.
void write(Level level, std::string_view target, std::string_view message);

// Flush the outputs (before a restart or exit).
void flush();

}  // namespace quillbox::log
