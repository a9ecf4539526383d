# The channel benchmark's floor program (bench/channel/run.py runs it beside dulvo-studio): a web
# view with one custom scheme that answers every request at once. C, so it takes the C subset of
# our warnings rather than the dulvo_warnings target.
if(DULVO_GUI)
  add_executable(channel_floor EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/channel/floor.c)
  target_link_libraries(channel_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::SOUP)
  target_compile_options(channel_floor PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wnull-dereference -Wimplicit-fallthrough $<$<BOOL:${DULVO_WERROR}>:-Werror>)
endif()
