#pragma once
#include <span>

#include "app/engine/dispatch_engine.hpp"

namespace quillbox::app {

// The twelve commands of the program, by their exact names.
std::span<const Command> command_table();

}  // namespace quillbox::app
