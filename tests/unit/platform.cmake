# The window shell's pure parts: the XDG directories, the command channel's decisions and its
# page bridge script. None of them needs a display.
if(TARGET dulvo_platform)
  add_executable(dulvo_platform_tests
    ${CMAKE_CURRENT_LIST_DIR}/platform_app_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform_autostart_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform_paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/platform_channel_test.cpp)
  target_link_libraries(dulvo_platform_tests PRIVATE dulvo_platform dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_platform_tests PROPERTIES LABELS unit)

  # The single-instance facility against a private session bus of its own.
  add_executable(dulvo_platform_single_instance_tests ${CMAKE_CURRENT_LIST_DIR}/platform_single_instance_test.cpp)
  target_link_libraries(dulvo_platform_single_instance_tests
    PRIVATE dulvo_platform PkgConfig::GIO dulvo_warnings GTest::gtest)
  gtest_discover_tests(dulvo_platform_single_instance_tests PROPERTIES LABELS unit)

  # The bridge runs under node against a stand-in window and fetch.
  add_executable(dulvo_platform_bridge_dump ${CMAKE_CURRENT_LIST_DIR}/platform_bridge_dump.cpp)
  target_link_libraries(dulvo_platform_bridge_dump PRIVATE dulvo_platform dulvo_warnings)
  find_program(DULVO_NODE node)
  if(DULVO_NODE)
    add_test(NAME platform_bridge_js
             COMMAND ${DULVO_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/platform_bridge_test.js)
    set_tests_properties(platform_bridge_js PROPERTIES
      ENVIRONMENT "DULVO_BRIDGE_DUMP=$<TARGET_FILE:dulvo_platform_bridge_dump>")
  else()
    add_test(NAME platform_bridge_js
             COMMAND ${CMAKE_COMMAND} -E echo "node not found: run scripts/install-deps (nodejs)")
    set_tests_properties(platform_bridge_js PROPERTIES WILL_FAIL ON)
  endif()
  set_tests_properties(platform_bridge_js PROPERTIES LABELS unit)
endif()
