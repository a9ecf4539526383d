add_executable(dulvo_badge_tests ${CMAKE_CURRENT_LIST_DIR}/badge_draw_test.cpp)
target_link_libraries(dulvo_badge_tests PRIVATE dulvo_badge dulvo_warnings GTest::gtest_main)
gtest_discover_tests(dulvo_badge_tests PROPERTIES LABELS unit)
