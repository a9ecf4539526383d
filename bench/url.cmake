# URL parsing speed on the web-platform data (compare with Node: bench/url_compare.sh).
add_executable(url_parse_bench ${CMAKE_CURRENT_LIST_DIR}/url_parse_bench.cpp)
target_compile_definitions(url_parse_bench PRIVATE DULVO_SOURCE_ROOT="${DULVO_SOURCE_ROOT}")
target_link_libraries(url_parse_bench PRIVATE dulvo_url dulvo_warnings nlohmann_json::nlohmann_json
  benchmark::benchmark)
