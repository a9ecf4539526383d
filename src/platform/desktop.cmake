# Desktop facilities beside the window shell: notifications, the URL opener and the launcher
# badge. Included from src/platform/CMakeLists.txt.
add_library(dulvo_platform_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launcher_badge.cpp)
target_link_libraries(dulvo_platform_desktop
  PUBLIC dulvo_common
  PRIVATE PkgConfig::GIO ${CMAKE_DL_LIBS} dulvo_warnings)
