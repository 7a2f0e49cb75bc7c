# Run by `cmake --install` before it copies anything, once the install is
# known to be able to write its list of installed files (QuorvelInstall.cmake).
# Reads QV_ENTRY_TEMPLATE, QV_ENTRY_NAME, QV_ENTRY_BINDIR, QV_ENTRY_DATADIR and the
# install prefix; leaves QV_ENTRY_FILE (where the desktop entry goes, below
# DESTDIR when that is set) and QV_ENTRY_TEXT (its text) for
# QuorvelDesktopEntry.cmake.

if(IS_ABSOLUTE "${QV_ENTRY_BINDIR}")
  set(program "${QV_ENTRY_BINDIR}/quorvel-vardle")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${QV_ENTRY_BINDIR}/quorvel-vardle")
endif()
if(IS_ABSOLUTE "${QV_ENTRY_DATADIR}")
  set(QV_ENTRY_FILE "${QV_ENTRY_DATADIR}/applications/${QV_ENTRY_NAME}")
else()
  set(QV_ENTRY_FILE "${CMAKE_INSTALL_PREFIX}/${QV_ENTRY_DATADIR}/applications/${QV_ENTRY_NAME}")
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
file(READ "${QV_ENTRY_TEMPLATE}" template)
string(CONFIGURE "${template}" QV_ENTRY_TEXT @ONLY)
