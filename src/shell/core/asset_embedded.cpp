#include "shell/core/assets.hpp"

// Kept apart from assets.cpp: only code that serves the program's own table needs qb_assets.
namespace quillbox::shell::assets {

std::optional<ServedAsset> serve(std::string_view request_path) { return serve(embedded_table(), request_path); }

}  // namespace quillbox::shell::assets
