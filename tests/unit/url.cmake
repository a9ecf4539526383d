# URL library: conformance with the web-platform test data, and unit tests of the extra operations.
add_executable(dulvo_url_wpt_test ${CMAKE_CURRENT_LIST_DIR}/url_wpt_test.cpp)
target_compile_definitions(dulvo_url_wpt_test PRIVATE DULVO_SOURCE_ROOT="${DULVO_SOURCE_ROOT}")
target_link_libraries(dulvo_url_wpt_test PRIVATE dulvo_url dulvo_warnings nlohmann_json::nlohmann_json
  GTest::gtest_main)
gtest_discover_tests(dulvo_url_wpt_test PROPERTIES LABELS unit)

add_executable(dulvo_url_tests ${CMAKE_CURRENT_LIST_DIR}/url_api_test.cpp)
target_link_libraries(dulvo_url_tests PRIVATE dulvo_url dulvo_warnings GTest::gtest_main)
gtest_discover_tests(dulvo_url_tests PROPERTIES LABELS unit)
