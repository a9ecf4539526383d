# test(const Url&) of the capability table's dashboard pattern: time and allocations per test.
if(TARGET dulvo_url_pattern)
  add_executable(dulvo_url_pattern_bench ${CMAKE_CURRENT_LIST_DIR}/url_pattern_bench.cpp)
  target_link_libraries(dulvo_url_pattern_bench
    PRIVATE dulvo_url_pattern dulvo_warnings PkgConfig::ICU benchmark::benchmark)
endif()
