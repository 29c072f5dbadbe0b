# The bare WebKitGTK window that bench/startup.mjs measures beside the program. Not named
# bench_*: bench/run.sh must not start it on its own.
if(QB_WITH_WINDOW)
  add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.c)
  target_compile_options(bare_window PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(bare_window PRIVATE PkgConfig::WEBKIT)
  set_target_properties(bare_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
