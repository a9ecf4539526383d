# Unit tests of src/shell/logic: one executable per test file.
function(dulvo_shell_logic_test name)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE dulvo_shell_logic dulvo_warnings GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS unit)
endfunction()

dulvo_shell_logic_test(shell_logic_text_test)
dulvo_shell_logic_test(shell_logic_page_commands_test)
dulvo_shell_logic_test(shell_logic_command_args_test)
dulvo_shell_logic_test(shell_logic_startup_test)
dulvo_shell_logic_test(shell_logic_config_files_test)
dulvo_shell_logic_test(shell_logic_tray_test)
