# The window shell's pure rules: deep links, the window-state file, the URL-scheme handler entry.
add_executable(dulvo_platform_logic_tests
  ${CMAKE_CURRENT_LIST_DIR}/platform_logic_deep_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_logic_handler_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_logic_window_state_test.cpp)
target_link_libraries(dulvo_platform_logic_tests PRIVATE dulvo_platform_logic dulvo_warnings GTest::gtest_main)
gtest_discover_tests(dulvo_platform_logic_tests PROPERTIES LABELS unit)
