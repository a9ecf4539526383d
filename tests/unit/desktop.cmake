# The desktop facilities, each against a private session bus or private XDG directories (no
# display, no real desktop): notifications, URL opener, launcher badge, reveal in the file manager
# (file-manager and portal peers), single instance, launch at login, the URL handler entry's file.
if(TARGET dulvo_desktop)
  foreach(facility notifications opener launcher_badge reveal single_instance)
    add_executable(dulvo_desktop_${facility}_tests ${CMAKE_CURRENT_LIST_DIR}/desktop_${facility}_test.cpp)
    target_link_libraries(dulvo_desktop_${facility}_tests
      PRIVATE dulvo_desktop PkgConfig::GIO GTest::gtest dulvo_warnings)
    gtest_discover_tests(dulvo_desktop_${facility}_tests PROPERTIES LABELS unit)
  endforeach()
  add_executable(dulvo_desktop_autostart_tests ${CMAKE_CURRENT_LIST_DIR}/desktop_autostart_test.cpp)
  target_link_libraries(dulvo_desktop_autostart_tests PRIVATE dulvo_desktop dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_desktop_autostart_tests PROPERTIES LABELS unit)
  add_executable(dulvo_desktop_deep_link_tests ${CMAKE_CURRENT_LIST_DIR}/desktop_deep_link_test.cpp)
  target_link_libraries(dulvo_desktop_deep_link_tests PRIVATE dulvo_desktop dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(dulvo_desktop_deep_link_tests PROPERTIES LABELS unit)
endif()

# The facilities' pure rules: deep links, the window-state file, the URL-scheme handler entry.
add_executable(dulvo_desktop_logic_tests
  ${CMAKE_CURRENT_LIST_DIR}/desktop_logic_deep_link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_logic_handler_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_logic_window_state_test.cpp)
target_link_libraries(dulvo_desktop_logic_tests PRIVATE dulvo_desktop_logic dulvo_warnings GTest::gtest_main)
gtest_discover_tests(dulvo_desktop_logic_tests PROPERTIES LABELS unit)
