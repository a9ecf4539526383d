# Unit tests of src/update/logic. The signature tests sign with the real minisign program.
find_program(DULVO_MINISIGN minisign REQUIRED)
foreach(name update_manifest_test update_minisign_test)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE dulvo_update_logic dulvo_warnings GTest::gtest_main PkgConfig::SODIUM)
  target_compile_definitions(${name} PRIVATE DULVO_MINISIGN="${DULVO_MINISIGN}")
  gtest_discover_tests(${name} PROPERTIES LABELS unit)
endforeach()
