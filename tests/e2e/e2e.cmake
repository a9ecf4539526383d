# End-to-end tests: every tests/e2e/test_*.py is one ctest test that drives the test build of the
# program on an X display (Xvfb picks a free number), a session bus, profiles and dashboards (on
# ports of their own) of its own. The files share nothing, so ctest runs them in parallel; their
# waits poll with generous deadlines, and timing checks leave seconds of slack.
if(TARGET dulvo-studio)
  find_program(DULVO_DBUS_RUN_SESSION dbus-run-session REQUIRED)
  # The pixels a tray icon must have for a badge count, from the same renderer and icon.
  add_executable(dulvo_badge_dump ${CMAKE_CURRENT_LIST_DIR}/badge_dump.cpp)
  target_link_libraries(dulvo_badge_dump PRIVATE dulvo_badge dulvo_context dulvo_warnings)
  # A preload that makes dlopen fail for the indicator libraries: a desktop without any.
  add_library(dulvo_no_indicator MODULE ${CMAKE_CURRENT_LIST_DIR}/no_indicator.c)
  target_link_libraries(dulvo_no_indicator PRIVATE ${CMAKE_DL_LIBS})
  file(GLOB DULVO_E2E_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
  foreach(test_file IN LISTS DULVO_E2E_FILES)
    get_filename_component(test_name ${test_file} NAME_WE)
    # Debian's python3: it has gi, dbus and dbusmock; another python on PATH may not.
    add_test(NAME e2e.${test_name}
      COMMAND ${DULVO_DBUS_RUN_SESSION} -- /usr/bin/python3 -m pytest -q -p no:cacheprovider ${test_file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(e2e.${test_name} PROPERTIES
      ENVIRONMENT "DULVO_BINARY=$<TARGET_FILE:dulvo-studio>;DULVO_BADGE_DUMP=$<TARGET_FILE:dulvo_badge_dump>;DULVO_BUILD_DIR=${CMAKE_BINARY_DIR};DULVO_NO_INDICATOR=$<TARGET_FILE:dulvo_no_indicator>;PYTHONDONTWRITEBYTECODE=1"
      LABELS e2e
      TIMEOUT 600)
  endforeach()
endif()
