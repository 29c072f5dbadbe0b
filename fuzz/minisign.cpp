// Minisign public keys and signatures as the update endpoint and the settings carry them
// (base64 of their files), with the signed bytes. Input: key, signature and data, split by
// libFuzzer's FuzzedDataProvider (the first two as backslash-terminated strings).
#include "shell/plugins/minisign.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "common.hpp"

using namespace quillbox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key = in.ConsumeRandomLengthString();
  const std::string signature = in.ConsumeRandomLengthString();
  const std::string signed_bytes = in.ConsumeRemainingBytesAsString();
  (void)shell::plugins::verify_minisign(key, signature, signed_bytes);
  return 0;
}
