# Packaging: a Debian package of the install tree (data/install.cmake) through CPack (`cpack -G DEB`
# in the build directory). The package's program records the deb kind, so that its updater installs
# updates through the system package tool.

# A test build's program takes its key, origin and trust from the environment: cpack refuses it
# unless asked for a package made only for tests (cpack -D DULVO_TEST_PACKAGE=ON).
if(DULVO_TEST_BUILD)
  file(WRITE "${CMAKE_BINARY_DIR}/dulvo-cpack-guard.cmake" "if(NOT DULVO_TEST_PACKAGE)\n  message(FATAL_ERROR \"This is a test build (DULVO_TEST_BUILD=ON): its program reads its key, origin and trust from the environment and is never packaged. Package a release build (cmake --preset release).\")\nendif()\n")
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/dulvo-cpack-guard.cmake")
endif()

set(CPACK_PACKAGE_NAME "dulvo-studio")
set(CPACK_PACKAGE_VENDOR "Dulvo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dulvo Studio: the Dulvo dashboard as a desktop program")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dulvo <studio@dulvopelke.art>")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# After the staging install, before the package is made: rewrite the kind in the program file.
find_program(DULVO_OBJCOPY objcopy REQUIRED)
set(CPACK_DULVO_OBJCOPY "${DULVO_OBJCOPY}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/record_package_kind.cmake")
include(CPack)
