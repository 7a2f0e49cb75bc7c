# What `cmake --install build [--prefix PREFIX]` puts in place (PREFIX is
# /usr/local unless given):
#   bin/quorvel-vardle                                     the program
#   lib/quorvel-vardle/quorvel-vardle-desktop.so           its desktop module
#   share/applications/com.quorvel.vardle.desktop          the desktop entry
#   share/icons/hicolor/scalable/apps/com.quorvel.vardle.svg   its icon
# The program finds its desktop module relative to its own folder, so the
# installed tree works wherever it is put and whatever PREFIX was.

include(GNUInstallDirs)

set(QV_APP_ID com.quorvel.vardle)
set(QV_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/quorvel-vardle)

# The module's folder as seen from the program's folder; the program looks
# beside itself first (a build folder), then here.
file(RELATIVE_PATH qv_module_from_program ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/quorvel-vardle)
target_compile_definitions(quorvel-vardle PRIVATE QV_INSTALLED_MODULE_FOLDER="${qv_module_from_program}")

# Before anything is copied, the install finds out whether it can finish and
# makes the desktop entry's text, so that a refused install leaves the prefix
# as it was (QuorvelInstallBegin.cmake says what it checks).
install(CODE "
  set(QV_BUILD_FOLDER \"${CMAKE_BINARY_DIR}\")
  set(QV_ENTRY_TEMPLATE \"${QV_SOURCE_ROOT}/QuorvelVardle/Resources/${QV_APP_ID}.desktop.in\")
  set(QV_ENTRY_NAME \"${QV_APP_ID}.desktop\")
  set(QV_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QV_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
")
# `cmake --install` ends by writing the list of the files it installed into
# the build folder (install_manifest.txt; the README removes an install with
# it). An account that cannot write there, such as an ordinary account
# installing from root's build, would copy every file and then fail with no
# list to undo them by, so it is refused first: a per-account install is made
# from a build that account owns. (Written here, not in an included file, so
# that CMake prints its error heading and the line without a call stack; the
# leading space keeps the line whole, as CMake wraps an error's text unless it
# is indented.)
install(CODE [==[
  if(CMAKE_INSTALL_COMPONENT)
    set(qv_manifest "${QV_BUILD_FOLDER}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
  else()
    set(qv_manifest "${QV_BUILD_FOLDER}/install_manifest.txt")
  endif()
  execute_process(COMMAND test -w "${QV_BUILD_FOLDER}" RESULT_VARIABLE qv_folder_refused)
  set(qv_manifest_refused 0)
  if(EXISTS "${qv_manifest}")
    execute_process(COMMAND test -w "${qv_manifest}" RESULT_VARIABLE qv_manifest_refused)
  endif()
  if(NOT qv_folder_refused EQUAL 0 OR NOT qv_manifest_refused EQUAL 0)
    message(FATAL_ERROR " nothing installed: this account cannot write ${qv_manifest}, where the install lists "
            "what it installed; install from a build of your own (scripts/run in your own clone builds one)")
  endif()
]==])
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/QuorvelInstallBegin.cmake\")")
install(TARGETS quorvel-vardle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quorvel-vardle-desktop LIBRARY DESTINATION ${QV_MODULE_INSTALL_DIR})
install(FILES ${QV_SOURCE_ROOT}/QuorvelVardle/Resources/${QV_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The desktop entry names the installed program by its full path, which is
# known only when installing (--prefix may change it): it is written straight
# into the prefix, nothing of it into the build folder.
install(CODE "include(\"${CMAKE_CURRENT_LIST_DIR}/QuorvelDesktopEntry.cmake\")")
