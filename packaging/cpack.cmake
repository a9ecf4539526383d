# Packaging: the install tree (the program under bin/) and a Debian package of it through CPack
# (`cpack -G DEB` in the build directory). The package's program records the deb kind, so that its
# updater installs updates through the system package tool.
install(TARGETS dulvo-studio RUNTIME DESTINATION bin)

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
