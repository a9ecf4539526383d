# The window shell: the XDG directories, the command channel's decisions and its page bridge
# script, the application's state registry and events; its web-view hooks (pop-up labels and the
# frame guard's rules) and the Downloads folder over private XDG directories. No display.
if(TARGET dulvo_window_shell)
  add_executable(dulvo_window_shell_tests
    ${CMAKE_CURRENT_LIST_DIR}/window_shell_app_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_shell_paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_shell_channel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/window_shell_termination_test.cpp)
  # The app tests also raise deep links through the facility that listens for them.
  target_link_libraries(dulvo_window_shell_tests PRIVATE dulvo_desktop dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_window_shell_tests PROPERTIES LABELS unit)

  add_executable(dulvo_window_shell_web_hooks_tests ${CMAKE_CURRENT_LIST_DIR}/window_shell_web_hooks_test.cpp)
  target_link_libraries(dulvo_window_shell_web_hooks_tests
    PRIVATE dulvo_window_shell dulvo_frame_guard_rules dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_window_shell_web_hooks_tests PROPERTIES LABELS unit)

  add_executable(dulvo_window_shell_downloads_tests ${CMAKE_CURRENT_LIST_DIR}/window_shell_downloads_test.cpp)
  target_link_libraries(dulvo_window_shell_downloads_tests PRIVATE dulvo_window_shell dulvo_warnings GTest::gtest)
  gtest_discover_tests(dulvo_window_shell_downloads_tests PROPERTIES LABELS unit)

  # The bridge runs under node against a stand-in window and fetch.
  add_executable(dulvo_window_shell_bridge_dump ${CMAKE_CURRENT_LIST_DIR}/window_shell_bridge_dump.cpp)
  target_link_libraries(dulvo_window_shell_bridge_dump PRIVATE dulvo_window_shell dulvo_warnings)
  find_program(DULVO_NODE node)
  if(DULVO_NODE)
    add_test(NAME window_shell_bridge_js
             COMMAND ${DULVO_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/window_shell_bridge_test.js)
    set_tests_properties(window_shell_bridge_js PROPERTIES
      ENVIRONMENT "DULVO_BRIDGE_DUMP=$<TARGET_FILE:dulvo_window_shell_bridge_dump>")
  else()
    add_test(NAME window_shell_bridge_js
             COMMAND ${CMAKE_COMMAND} -E echo "node not found: run scripts/install-deps (nodejs)")
    set_tests_properties(window_shell_bridge_js PROPERTIES WILL_FAIL ON)
  endif()
  set_tests_properties(window_shell_bridge_js PROPERTIES LABELS unit)
endif()

# The HTTPS client's trust stores, against a TLS server in the test process (openssl makes its
# certificate).
if(TARGET dulvo_window_shell)
  add_executable(dulvo_window_shell_http_tests ${CMAKE_CURRENT_LIST_DIR}/window_shell_http_test.cpp)
  target_link_libraries(dulvo_window_shell_http_tests PRIVATE dulvo_window_shell dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_window_shell_http_tests PROPERTIES LABELS unit)
endif()
