#pragma once

namespace quillbox {

// Assembles the application on the shell and runs its event loop; does not return.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quillbox
