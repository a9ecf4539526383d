# `cmake --install`: the program, the library with the rest of it, its frame guard, its desktop entry "Dulvo Studio.desktop" (the
# launcher badge and the notifications name it and its icon), the icons in the hicolor theme under
# the executable's name, the AppStream metainfo and the manual page; and `uninstall`, which removes
# what the last install put in place. Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(DULVO_APP_ID art.dulvopelke.studio)
set(DULVO_HOMEPAGE "https://studio.dulvopelke.art")
# The release's date, for the metainfo's <releases> and the package's changelog: changed together
# with the project's version.
set(DULVO_RELEASE_DATE "2026-12-16")

configure_file(${CMAKE_CURRENT_LIST_DIR}/${DULVO_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${DULVO_APP_ID}.metainfo.xml @ONLY)

# The manual page is the program's own --help text (help2man runs the built program; the answer
# comes before anything else starts, so no display is needed); the version is the project's.
# Compressed as Debian wants it, without a timestamp so that equal builds give equal files.
find_program(DULVO_HELP2MAN help2man REQUIRED)
find_program(DULVO_GZIP gzip REQUIRED)
set(DULVO_MAN_PAGE ${CMAKE_BINARY_DIR}/data/${DULVO_EXECUTABLE}.1)
add_custom_command(
  OUTPUT ${DULVO_MAN_PAGE}.gz
  COMMAND ${DULVO_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
          "--source=Dulvo Studio ${PROJECT_VERSION}" "--name=the Dulvo dashboard as a desktop application"
          --output=${DULVO_MAN_PAGE}
          $<TARGET_FILE:dulvo-studio>
  COMMAND ${DULVO_GZIP} -9nf ${DULVO_MAN_PAGE}
  DEPENDS dulvo-studio
  COMMENT "Making the manual page of ${DULVO_EXECUTABLE}"
  VERBATIM)
add_custom_target(dulvo_man_page ALL DEPENDS ${DULVO_MAN_PAGE}.gz)

install(TARGETS dulvo-studio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The rest of the program, which the launcher opens as the first instance: a private module (no
# SONAME), found in "lib/dulvo-studio/app" beside the folder that holds the program. Not right
# under lib/dulvo-studio: CPack would give the package ldconfig calls that a private module
# does not need (and lintian warns of).
install(TARGETS dulvo-studio-app LIBRARY DESTINATION lib/dulvo-studio/app)
# The frame guard the web process loads; the program looks for it in "lib/dulvo-studio" beside
# the folder that holds it.
install(TARGETS dulvo_frame_guard LIBRARY DESTINATION lib/dulvo-studio/web-extensions)
# The desktop entry names the installed program by its absolute path, so that launchers find it
# whatever PATH the session has. The prefix is known only at install time (`--prefix`, or the
# package's /usr), so the entry is written then.
install(CODE "
  set(DULVO_APP_ID \"${DULVO_APP_ID}\")
  set(DULVO_EXECUTABLE \"${DULVO_EXECUTABLE}\")
  set(DULVO_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(DULVO_ENTRY_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/Dulvo Studio.desktop.in\")
  set(DULVO_ENTRY_OUTPUT \"${CMAKE_BINARY_DIR}/data/install/Dulvo Studio.desktop\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/write_desktop_entry.cmake\")
")
install(FILES "${CMAKE_BINARY_DIR}/data/install/Dulvo Studio.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/data/${DULVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32" "128x128" "128x128@2")
  string(REPLACE "@2" "@2x" source ${icon})
  install(FILES ${DULVO_SOURCE_ROOT}/icons/${source}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps RENAME ${DULVO_EXECUTABLE}.png)
endforeach()
install(FILES ${DULVO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `cmake --build <dir> --target uninstall`: removes every file that install_manifest.txt lists.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DDULVO_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)
