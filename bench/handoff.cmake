# The hand-off flood benchmark (bench/handoff/run.py): the dashboard's command latency while a
# burst of second launches reaches the running instance, beside idle, e.g.
# cmake --build build/dev --target handoff_bench
if(DULVO_GUI AND TARGET dulvo-studio)
  add_custom_target(handoff_bench
    COMMAND dbus-run-session -- /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/handoff/run.py
            --program $<TARGET_FILE:dulvo-studio>
    DEPENDS dulvo-studio
    USES_TERMINAL
    COMMENT "Hand-off flood benchmark: command latency during 20 000 second launches, beside idle")
endif()
