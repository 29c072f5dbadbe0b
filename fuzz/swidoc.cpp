// The archive service's reply envelopes: the sign-in probe and the upload answer.
#include <cstdint>

#include "common.hpp"
#include "swidoc/response.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  if (auto probe = swidoc::read_probe_response(body); probe && probe->error) (void)swidoc::debug_text(*probe->error);
  if (auto upload = swidoc::read_upload_response(body)) (void)swidoc::debug_text(*upload);
  return 0;
}
