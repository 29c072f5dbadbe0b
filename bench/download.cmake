# The download engine against the loopback stand-ins: wall time of 3,000 documents with
# 20 ms added to every request, and peak memory of one small against one very large PDF.
add_executable(bench_download ${CMAKE_CURRENT_LIST_DIR}/download.cpp)
target_compile_options(bench_download PRIVATE ${QB_WARNINGS})
target_include_directories(bench_download PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bench_download PRIVATE qb_download qb_standin)
set_target_properties(bench_download PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
