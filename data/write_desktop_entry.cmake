# Install-time script: writes the desktop entry with the installed program's absolute path in Exec
# and TryExec. Given DULVO_APP_ID, DULVO_EXECUTABLE, DULVO_BINDIR, DULVO_ENTRY_TEMPLATE and
# DULVO_ENTRY_OUTPUT; CMAKE_INSTALL_PREFIX is the prefix of this install.
if(IS_ABSOLUTE "${DULVO_BINDIR}")
  set(program "${DULVO_BINDIR}/${DULVO_EXECUTABLE}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${DULVO_BINDIR}/${DULVO_EXECUTABLE}")
endif()
cmake_path(NORMAL_PATH program)
# A desktop entry's string values escape "\" as "\\" (TryExec is such a value). Exec is first
# split by its own rules: an argument with a reserved character is quoted, "\"", "`", "$" and "\"
# are escaped inside the quotes, and "%" is written "%%"; then the string escape applies on top.
string(REPLACE "\\" "\\\\" try_exec "${program}")
set(exec "${program}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(DULVO_DESKTOP_EXEC "${exec}")
set(DULVO_DESKTOP_TRY_EXEC "${try_exec}")
configure_file("${DULVO_ENTRY_TEMPLATE}" "${DULVO_ENTRY_OUTPUT}" @ONLY)
