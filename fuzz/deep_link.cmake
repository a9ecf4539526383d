# libFuzzer targets for the window-state file reader and the deep-link payload reader. Their
# sources (and the URL library's) are compiled into each fuzzer so they carry its instrumentation.
file(GLOB DULVO_DEEP_LINK_FUZZ_URL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/url/*.cpp)
list(FILTER DULVO_DEEP_LINK_FUZZ_URL_SOURCES EXCLUDE REGEX "/url_pattern[^/]*\\.cpp$")

add_executable(window_state_fuzz ${CMAKE_CURRENT_LIST_DIR}/window_state_fuzz.cpp
                                 ${PROJECT_SOURCE_DIR}/src/desktop/logic/window_state.cpp)
add_executable(deep_link_payload_fuzz ${CMAKE_CURRENT_LIST_DIR}/deep_link_payload_fuzz.cpp
                                      ${PROJECT_SOURCE_DIR}/src/signin/signin_return.cpp
                                      ${DULVO_DEEP_LINK_FUZZ_URL_SOURCES})
target_link_libraries(deep_link_payload_fuzz PRIVATE PkgConfig::ICU)
foreach(target window_state_fuzz deep_link_payload_fuzz)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE dulvo_common dulvo_warnings nlohmann_json::nlohmann_json)
endforeach()
