# CPack pre-build script: records the kind of the package being made in the .dulvo_package_kind
# section (16 bytes, NUL-padded) of the staged program library (the updater lives there, the
# launcher opens it), which the updater reads at run time.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(kind "deb")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(kind "rpm")
else()
  return()
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/lib/dulvo-studio/app/libdulvo-studio-app.so"
     "${CPACK_TEMPORARY_DIRECTORY}/lib/dulvo-studio/app/libdulvo-studio-app.so")
if(NOT programs)
  message(FATAL_ERROR "no staged libdulvo-studio-app.so under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
set(section "${CPACK_TEMPORARY_DIRECTORY}/../package-kind.bin")
# The kind's bytes, then NULs up to 16 bytes (truncate pads with NUL bytes).
file(WRITE "${section}" "${kind}")
execute_process(COMMAND truncate -s 16 "${section}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot write the package kind section")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_DULVO_OBJCOPY}" --update-section ".dulvo_package_kind=${section}" "${program}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot record the package kind in ${program}")
  endif()
endforeach()
