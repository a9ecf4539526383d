add_executable(dulvo_badge_bench ${CMAKE_CURRENT_LIST_DIR}/badge_bench.cpp)
target_link_libraries(dulvo_badge_bench PRIVATE dulvo_badge dulvo_warnings benchmark::benchmark_main)
