// Version strings as the update check compares them. Input: two versions, split by
// FuzzedDataProvider. Property: the order is one (a version equals itself, and comparing
// the other way round gives the opposite answer).
#include "shell/plugins/semver.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "common.hpp"

using namespace quillbox;
using shell::plugins::SemVer;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string a_text = in.ConsumeRandomLengthString();
  const std::string b_text = in.ConsumeRemainingBytesAsString();
  auto a = SemVer::parse(a_text);
  auto b = SemVer::parse(b_text);
  if (a && shell::plugins::compare(*a, *a) != 0) fuzz::property_broken("a version does not equal itself");
  if (a && b && sign(shell::plugins::compare(*a, *b)) != -sign(shell::plugins::compare(*b, *a)))
    fuzz::property_broken("comparing two versions both ways gives no opposite answers");
  return 0;
}
