/*
 * Passes the command line to run; exits with 0 once it returns.
 */
#include "run.hpp"

int main(int argc, char** argv) { quillbox::run(argc, argv); }
