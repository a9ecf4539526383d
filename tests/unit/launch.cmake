# The launcher: what it must know before the application context exists, and where it looks for
# the rest of the program.
if(TARGET dulvo_launch)
  add_executable(dulvo_launch_tests ${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp)
  target_link_libraries(dulvo_launch_tests PRIVATE dulvo_launch dulvo_context dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_launch_tests PROPERTIES LABELS unit)
endif()
