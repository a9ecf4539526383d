# The update facility's installation over real files (application image, archives, a pkexec shim);
# system packages are verified again at installation, so they are signed with the minisign program.
if(TARGET dulvo_update)
  pkg_check_modules(DULVO_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  add_executable(update_install_test ${CMAKE_CURRENT_LIST_DIR}/update_install_test.cpp)
  target_link_libraries(update_install_test
    PRIVATE dulvo_update dulvo_warnings GTest::gtest_main PkgConfig::DULVO_TEST_ARCHIVE PkgConfig::SODIUM)
  find_program(DULVO_MINISIGN minisign REQUIRED)
  target_compile_definitions(update_install_test PRIVATE DULVO_MINISIGN="${DULVO_MINISIGN}")
  gtest_discover_tests(update_install_test PROPERTIES LABELS unit)
endif()
