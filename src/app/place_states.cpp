#include "abaninja/commands.hpp"
#include "abaninja/state.hpp"
#include "app/dispatch.hpp"
#include "download/state.hpp"
#include "swidoc/client.hpp"
#include "swidoc/state.hpp"

namespace quillbox::app {

void place_states(shell::StateRegistry& states) {
  states.manage<abaninja::AbaninjaStateMutex>();
  states.manage<download::DownloadStateMutex>();
  // init() throws when the keychain cannot be reached; start-up treats that as fatal.
  states.manage<swidoc::SwidocState>(swidoc::SwidocClient::init());
}

}  // namespace quillbox::app
