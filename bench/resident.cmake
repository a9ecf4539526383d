# The resident-program benchmark (bench/resident/run.py): idle CPU while hidden in the tray against
# a bare web view, the second-launch hand-off against a GTK-init-only program, and memory over
# 200 close/reopen cycles through the tray, e.g. cmake --build build/dev --target resident_bench
if(DULVO_GUI)
  add_executable(resident_gtk_floor EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/resident/gtk_floor.c)
  target_link_libraries(resident_gtk_floor PRIVATE PkgConfig::GTK)
  target_compile_options(resident_gtk_floor PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${DULVO_WERROR}>:-Werror>)
  if(TARGET dulvo-studio AND TARGET startup_floor)
    add_custom_target(resident_bench
      COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/resident/run.py
              --program $<TARGET_FILE:dulvo-studio> --view-floor $<TARGET_FILE:startup_floor>
              --gtk-floor $<TARGET_FILE:resident_gtk_floor>
      DEPENDS dulvo-studio startup_floor resident_gtk_floor
      USES_TERMINAL
      COMMENT "Resident benchmark: idle in the tray, second launch, close/reopen cycles")
  endif()
endif()
