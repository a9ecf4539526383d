add_executable(dulvo_policy_tests
  ${CMAKE_CURRENT_LIST_DIR}/policy_navigation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy_downloads_test.cpp)
target_link_libraries(dulvo_policy_tests PRIVATE dulvo_shell_policy dulvo_warnings GTest::gtest_main)
gtest_discover_tests(dulvo_policy_tests PROPERTIES LABELS unit)
