# Run by `cmake --install` before it copies anything. Reads QV_BUILD_FOLDER,
# QV_ENTRY_TEMPLATE, QV_ENTRY_NAME, QV_ENTRY_BINDIR, QV_ENTRY_DATADIR and the
# install prefix; leaves QV_ENTRY_FILE (where the desktop entry goes, below
# DESTDIR when that is set) and QV_ENTRY_TEXT (its text) for
# QuorvelDesktopEntry.cmake.
#
# `cmake --install` ends by writing the list of the files it installed into
# the build folder (install_manifest.txt; the README removes an install with
# it). An account that cannot write there, such as an ordinary account
# installing from root's build, would copy every file and then fail with no
# list to undo them by, so it is refused here in one line: a per-account
# install is made from a build that account owns.

if(CMAKE_INSTALL_COMPONENT)
  set(manifest "${QV_BUILD_FOLDER}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(manifest "${QV_BUILD_FOLDER}/install_manifest.txt")
endif()
execute_process(COMMAND test -w "${QV_BUILD_FOLDER}" RESULT_VARIABLE folder_refused)
set(manifest_refused 0)
if(EXISTS "${manifest}")
  execute_process(COMMAND test -w "${manifest}" RESULT_VARIABLE manifest_refused)
endif()
if(NOT folder_refused EQUAL 0 OR NOT manifest_refused EQUAL 0)
  # (The leading space keeps the line whole: CMake wraps an error's text
  # unless it is indented.)
  message(FATAL_ERROR " nothing installed: this account cannot write ${manifest}, where the install lists what it "
          "installed; install from a build of your own (scripts/run in your own clone builds one)")
endif()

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
