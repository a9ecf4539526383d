# The start-up benchmark: the floor program (a bare GTK window with one web view) and a target
# that runs bench/startup/run.py on a private display, e.g. cmake --build build/dev --target startup_bench
# The floor is C, so it takes the C subset of our warnings rather than the dulvo_warnings target.
if(DULVO_GUI)
  add_executable(startup_floor EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/startup/floor.c)
  target_link_libraries(startup_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  target_compile_options(startup_floor PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wnull-dereference -Wimplicit-fallthrough $<$<BOOL:${DULVO_WERROR}>:-Werror>)
  if(TARGET dulvo-studio)
    add_custom_target(startup_bench
      COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/startup/run.py
              --program $<TARGET_FILE:dulvo-studio> --floor $<TARGET_FILE:startup_floor>
      DEPENDS dulvo-studio startup_floor
      USES_TERMINAL
      COMMENT "Start-up benchmark: dulvo-studio against a bare web-view window")
  endif()
endif()
