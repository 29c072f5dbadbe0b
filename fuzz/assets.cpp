// Asset paths as the custom scheme hands them over (percent-encoded, maybe with a query or a
// trailing slash), looked up with the fallbacks in a table the real build step made from a
// small front end.
#include "shell/core/assets.hpp"

#include <cstdint>

#include "common.hpp"

namespace quillbox::fuzz {
const shell::assets::AssetTable& asset_table();
}

using namespace quillbox;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::as_text(data, size);
  (void)shell::assets::serve(fuzz::asset_table(), path);
  (void)shell::assets::content_type_for(path);
  return 0;
}
