# The update benchmarks: verification of a 100 MB package against `minisign -V`
# (update_verify_bench), the program's peak RSS while a cycle replaces a parked 100 MB package
# (bench/update/memory.py, run by the update_memory_bench target), and what one update check
# leaves behind (memory.py --leaves, the update_leaves_bench target).
add_executable(update_verify_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/update/verify_bench.cpp)
target_link_libraries(update_verify_bench PRIVATE dulvo_update dulvo_warnings PkgConfig::SODIUM)
if(TARGET dulvo-studio)
  add_custom_target(update_memory_bench
    COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/update/memory.py
            --program $<TARGET_FILE:dulvo-studio>
    DEPENDS dulvo-studio
    USES_TERMINAL
    COMMENT "Peak RSS of dulvo-studio while a cycle replaces a parked 100 MB package")
  add_custom_target(update_leaves_bench
    COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/update/memory.py
            --program $<TARGET_FILE:dulvo-studio> --leaves
    DEPENDS dulvo-studio
    USES_TERMINAL
    COMMENT "Memory and CPU that one update check of dulvo-studio leaves behind")
endif()
