# libFuzzer target for the URL parser and setters. The URL sources are compiled into the fuzzer
# itself so that they carry its coverage and sanitizer instrumentation.
file(GLOB DULVO_URL_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/url/*.cpp)
list(FILTER DULVO_URL_FUZZ_SOURCES EXCLUDE REGEX "/url_pattern[^/]*\\.cpp$")
add_executable(url_parse_fuzz ${CMAKE_CURRENT_LIST_DIR}/url_parse_fuzz.cpp ${DULVO_URL_FUZZ_SOURCES})
target_compile_options(url_parse_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(url_parse_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(url_parse_fuzz PRIVATE dulvo_common dulvo_warnings PkgConfig::ICU)
