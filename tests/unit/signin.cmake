add_executable(dulvo_signin_tests ${CMAKE_CURRENT_LIST_DIR}/signin_start_test.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/signin_return_test.cpp)
target_link_libraries(dulvo_signin_tests PRIVATE dulvo_signin_logic dulvo_warnings GTest::gtest_main)
gtest_discover_tests(dulvo_signin_tests PROPERTIES LABELS unit)
