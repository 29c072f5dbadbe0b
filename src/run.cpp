#include "run.hpp"

#include <cstdlib>

namespace quillbox {

// Replaced by the real start-up once the shell lands.
void run(int, char**) { std::exit(101); }

}  // namespace quillbox
