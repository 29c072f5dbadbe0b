// The window's call message, as the page sends it, and the command argument readers that
// read it: every text either parses into a call whose arguments read or is refused with a
// plain text, and every answer can be written out.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/engine/argument_reader.hpp"
#include "common.hpp"
#include "shell/window/call_message.hpp"

using namespace quillbox;

namespace {

template <class T>
void read_and_answer(const std::string& cmd, const nlohmann::json& args, const char* key) {
  auto v = app::read_argument<T>(cmd, args, key);
  if (!v) (void)shell::envelope(std::unexpected(shell::json(v.error())));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto call = shell::parse_call(fuzz::as_text(data, size));
  if (!call) {
    (void)shell::envelope(std::unexpected(shell::json(call.error())));
    return 0;
  }
  (void)shell::split_plugin_key(call->cmd);
  // As the shell hands a call to the command table (a conversion, if the types differ).
  const nlohmann::json& args = call->args;
  // The keys and types of the command table.
  for (const char* key : {"username", "password", "otp", "token", "newVersion", "oldVersion"})
    read_and_answer<std::string>(call->cmd, args, key);
  read_and_answer<std::optional<std::string>>(call->cmd, args, "withLogos");
  read_and_answer<std::uint32_t>(call->cmd, args, "downloadId");
  read_and_answer<domain::DownloadConfig>(call->cmd, args, "config");
  read_and_answer<domain::Document>(call->cmd, args, "document");
  return 0;
}
