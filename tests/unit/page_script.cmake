# The page script: its behaviour under node's test runner against a stand-in window, and the
# embedded copy against its source.
find_program(DULVO_NODE node)
if(DULVO_NODE)
  add_test(NAME page_script_js
           COMMAND ${DULVO_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/page_script_test.js)
else()
  # Fail loudly rather than silently drop the script's tests.
  add_test(NAME page_script_js
           COMMAND ${CMAKE_COMMAND} -E echo "node not found: run scripts/install-deps (nodejs)")
  set_tests_properties(page_script_js PROPERTIES WILL_FAIL ON)
endif()
set_tests_properties(page_script_js PROPERTIES LABELS unit)

if(TARGET dulvo_page_script)
  add_executable(dulvo_page_script_tests ${CMAKE_CURRENT_LIST_DIR}/page_script_embed_test.cpp)
  target_link_libraries(dulvo_page_script_tests PRIVATE dulvo_page_script GTest::gtest_main
                                                 dulvo_warnings)
  target_compile_definitions(dulvo_page_script_tests
    PRIVATE DULVO_PAGE_SCRIPT_SOURCE="${DULVO_SOURCE_ROOT}/src/shell/page_script.js")
  gtest_discover_tests(dulvo_page_script_tests PROPERTIES LABELS unit)
endif()
