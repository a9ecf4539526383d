# URL pattern tests: the web-platform test data, and our own cases for what the program relies on.
if(TARGET dulvo_url_pattern)
  add_executable(url_pattern_wpt_test ${CMAKE_CURRENT_LIST_DIR}/url_pattern_wpt_test.cpp)
  target_link_libraries(url_pattern_wpt_test
    PRIVATE dulvo_url_pattern dulvo_warnings nlohmann_json::nlohmann_json GTest::gtest_main)
  target_compile_definitions(url_pattern_wpt_test PRIVATE DULVO_SOURCE_ROOT="${DULVO_SOURCE_ROOT}")
  gtest_discover_tests(url_pattern_wpt_test PROPERTIES LABELS unit)

  add_executable(url_pattern_test
    ${CMAKE_CURRENT_LIST_DIR}/url_pattern_syntax_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/url_pattern_match_test.cpp)
  target_link_libraries(url_pattern_test PRIVATE dulvo_url_pattern dulvo_warnings PkgConfig::ICU GTest::gtest_main)
  gtest_discover_tests(url_pattern_test PROPERTIES LABELS unit)
endif()
