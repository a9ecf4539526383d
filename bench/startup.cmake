# The start-up benchmark's floor program (bench/startup/run.py runs it beside dulvo-studio).
# It is C, so it takes the C subset of our warnings rather than the dulvo_warnings target.
if(DULVO_GUI)
  add_executable(startup_floor EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/startup/floor.c)
  target_link_libraries(startup_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  target_compile_options(startup_floor PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wnull-dereference -Wimplicit-fallthrough $<$<BOOL:${DULVO_WERROR}>:-Werror>)
endif()
