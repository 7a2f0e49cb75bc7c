# Run by `cmake --install` after the program, module and icon: writes the
# desktop entry that QuorvelInstallBegin.cmake made (QV_ENTRY_TEXT) to
# QV_ENTRY_FILE (below DESTDIR when that is set), readable by all as the other
# installed files, and lists it among the installed files as CMake lists its
# own (without DESTDIR).

set(entry "$ENV{DESTDIR}${QV_ENTRY_FILE}")
get_filename_component(folder "${entry}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
if(EXISTS "${entry}")
  file(READ "${entry}" present)
endif()
if(EXISTS "${entry}" AND present STREQUAL QV_ENTRY_TEXT)
  message(STATUS "Up-to-date: ${entry}")
else()
  message(STATUS "Installing: ${entry}")
  file(WRITE "${entry}" "${QV_ENTRY_TEXT}")
endif()
file(CHMOD "${entry}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${QV_ENTRY_FILE}")
