# libFuzzer targets for the update manifest reader and the minisign decoders. The sources they
# reach are compiled into each fuzzer so that they carry its instrumentation.
file(GLOB DULVO_UPDATE_FUZZ_URL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/url/*.cpp)
list(FILTER DULVO_UPDATE_FUZZ_URL_SOURCES EXCLUDE REGEX "/url_pattern[^/]*\\.cpp$")
set(DULVO_UPDATE_FUZZ_SOURCES
  ${PROJECT_SOURCE_DIR}/src/update/logic/manifest.cpp
  ${PROJECT_SOURCE_DIR}/src/update/logic/minisign.cpp
  ${PROJECT_SOURCE_DIR}/src/update/logic/package.cpp
  ${PROJECT_SOURCE_DIR}/src/update/logic/rfc3339.cpp
  ${PROJECT_SOURCE_DIR}/src/update/logic/version_order.cpp
  ${PROJECT_SOURCE_DIR}/src/context/semver.cpp
  ${DULVO_UPDATE_FUZZ_URL_SOURCES})
foreach(name update_manifest_fuzz update_signature_fuzz)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${DULVO_UPDATE_FUZZ_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE dulvo_common dulvo_warnings PkgConfig::ICU PkgConfig::SODIUM
                                        nlohmann_json::nlohmann_json)
endforeach()
