# Run by `cmake --install`: writes the desktop entry with the installed
# program's path in its Exec key and installs it. Reads QV_ENTRY_TEMPLATE,
# QV_ENTRY_OUTPUT, QV_ENTRY_BINDIR, QV_ENTRY_DATADIR and the install prefix.

if(IS_ABSOLUTE "${QV_ENTRY_BINDIR}")
  set(program "${QV_ENTRY_BINDIR}/quorvel-vardle")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${QV_ENTRY_BINDIR}/quorvel-vardle")
endif()
if(IS_ABSOLUTE "${QV_ENTRY_DATADIR}")
  set(destination "${QV_ENTRY_DATADIR}/applications")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${QV_ENTRY_DATADIR}/applications")
endif()

if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "the desktop entry cannot name a program whose path holds a line break: ${program}")
endif()

# The Exec key's quoting: a path with a reserved character is put in double
# quotes, inside which ", `, $ and \ take a backslash; "%" is doubled (it
# starts a field code). The key's value is a string, so every backslash is
# then written twice.
set(exec "${program}")
string(REPLACE "%" "%%" exec "${exec}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
set(QV_EXEC "${exec}")

configure_file("${QV_ENTRY_TEMPLATE}" "${QV_ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${QV_ENTRY_OUTPUT}")
