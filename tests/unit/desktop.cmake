# The desktop facilities (notifications, URL opener, launcher badge), each against a private
# session bus or private XDG directories: no display, no real desktop.
if(TARGET dulvo_platform_desktop)
  foreach(facility notifications opener launcher_badge)
    add_executable(dulvo_desktop_${facility}_tests ${CMAKE_CURRENT_LIST_DIR}/desktop_${facility}_test.cpp)
    target_link_libraries(dulvo_desktop_${facility}_tests
      PRIVATE dulvo_platform_desktop PkgConfig::GIO GTest::gtest dulvo_warnings)
    gtest_discover_tests(dulvo_desktop_${facility}_tests PROPERTIES LABELS unit)
  endforeach()
endif()
