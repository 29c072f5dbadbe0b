# The login page reader: time and memory of one parse per page shape (ordinary pages with
# inline styles and images, and hostile nesting), each in a child process with limits.
add_executable(bench_login_page ${CMAKE_CURRENT_LIST_DIR}/login_page.cpp)
target_compile_options(bench_login_page PRIVATE ${QB_WARNINGS})
target_link_libraries(bench_login_page PRIVATE qb_abaninja)
set_target_properties(bench_login_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
