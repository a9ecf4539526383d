# `cmake --install`: the program, its desktop entry "Dulvo Studio.desktop" (the launcher badge and
# the notifications name it and its icon), the icons in the hicolor theme under the executable's
# name, and the AppStream metainfo. Included from the top-level CMakeLists.txt.
include(GNUInstallDirs)

set(DULVO_APP_ID art.dulvopelke.studio)
set(DULVO_EXECUTABLE dulvo-studio)

configure_file(${CMAKE_CURRENT_LIST_DIR}/Dulvo\ Studio.desktop.in ${CMAKE_BINARY_DIR}/data/Dulvo\ Studio.desktop @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/${DULVO_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/data/${DULVO_APP_ID}.metainfo.xml @ONLY)

install(TARGETS dulvo-studio RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The frame guard the web process loads; the program looks for it in "lib/dulvo-studio" beside
# the folder that holds it.
install(TARGETS dulvo_frame_guard LIBRARY DESTINATION lib/dulvo-studio/web-extensions)
install(FILES "${CMAKE_BINARY_DIR}/data/Dulvo Studio.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/data/${DULVO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32" "128x128" "128x128@2")
  string(REPLACE "@2" "@2x" source ${icon})
  install(FILES ${DULVO_SOURCE_ROOT}/icons/${source}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps RENAME ${DULVO_EXECUTABLE}.png)
endforeach()
