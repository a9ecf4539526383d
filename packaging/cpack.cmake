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
set(CPACK_PACKAGE_HOMEPAGE_URL "${DULVO_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop application for the Dulvo dashboard")
# The extended description: one paragraph, lines under 80 columns (CPack indents them).
set(CPACK_PACKAGE_DESCRIPTION "Dulvo Studio hosts the Dulvo dashboard in a window of its own.
It keeps running in the tray after its window is closed, shows the
dashboard's notifications and a count badge, reopens the last page, saves
downloads to the Downloads folder, signs in through the system browser and
starts with the session. It updates itself only with signed packages.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Dulvo <studio@dulvopelke.art>")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# Depends from the linked libraries (dpkg-shlibdeps), and the tray indicator, which is opened at
# run time: the program does not start without one. The launcher badge (libunity, also opened at
# run time) is only recommended: without it there is simply no badge.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libayatana-appindicator3-1 | libappindicator3-1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libunity9")
set(CPACK_STRIP_FILES ON)

# The copyright file and the changelog go into the package only (component "debian", not part of a
# plain `cmake --install`). The changelog's date is the release's, in the Debian (RFC 5322) form.
include(${CMAKE_CURRENT_LIST_DIR}/release_date.cmake)
dulvo_rfc5322_date("${DULVO_RELEASE_DATE}" DULVO_CHANGELOG_DATE)
set(DULVO_PACKAGE_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${DULVO_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(dulvo_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
# The package is staged component by component: each install then writes a manifest of its own
# (install_manifest_<component>.txt), and the build's install_manifest.txt stays what the last
# `cmake --install` wrote.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

# After the staging install, before the package is made: rewrite the kind in the program file.
find_program(DULVO_OBJCOPY objcopy REQUIRED)
set(CPACK_DULVO_OBJCOPY "${DULVO_OBJCOPY}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/record_package_kind.cmake")
include(CPack)
