# The window shell's web-view hooks: pop-up labels and the frame guard's rules (pure), the
# Downloads folder over private XDG directories, and revealing files against file-manager and
# portal peers on a private session bus. No display.
if(TARGET dulvo_platform)
  add_executable(dulvo_platform_web_hooks_tests ${CMAKE_CURRENT_LIST_DIR}/platform_web_hooks_test.cpp)
  target_link_libraries(dulvo_platform_web_hooks_tests PRIVATE dulvo_platform dulvo_frame_guard_rules dulvo_warnings
                                                            GTest::gtest_main)
  gtest_discover_tests(dulvo_platform_web_hooks_tests PROPERTIES LABELS unit)

  foreach(part downloads reveal)
    add_executable(dulvo_platform_${part}_tests ${CMAKE_CURRENT_LIST_DIR}/platform_${part}_test.cpp)
    target_link_libraries(dulvo_platform_${part}_tests PRIVATE dulvo_platform dulvo_warnings GTest::gtest)
    gtest_discover_tests(dulvo_platform_${part}_tests PROPERTIES LABELS unit)
  endforeach()
endif()
