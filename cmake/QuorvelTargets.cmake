# Helpers that keep each module's CMakeLists to a line or two. A module is one
# folder of sources (not recursive); its headers are included from Sources/ as
# "Module/Sub/Header.h".

set(QV_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/Sources)

# qv_library(<target> DIR <folder> [DEPS <targets...>])
function(qv_library name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  file(GLOB hdrs CONFIGURE_DEPENDS ${A_DIR}/*.h)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/Empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${QV_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# qv_qt_library(<target> DIR <folder> [DEPS <targets...>]): a module on Qt, with moc.
function(qv_qt_library name)
  cmake_parse_arguments(A "" "DIR" "DEPS" ${ARGN})
  qv_library(${name} DIR ${A_DIR} DEPS ${A_DEPS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
endfunction()

# qv_tests(<target> DIR <folder> DEPS <targets...> [LABELS <labels...>] [PROPERTIES <ctest properties...>]
#          [LAUNCHER <command...>])
# LAUNCHER runs the test program (for discovery too), e.g. dbus-run-session --.
# One test executable per test folder; each test case is its own CTest test.
# Fixtures/ beside the tests is reachable through QV_FIXTURES_DIR.
function(qv_tests name)
  cmake_parse_arguments(A "" "DIR" "DEPS;LABELS;PROPERTIES;LAUNCHER" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB test_hdrs CONFIGURE_DEPENDS ${A_DIR}/*.h)
  add_executable(${name} ${srcs} ${test_hdrs})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${A_DEPS} TestSupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QV_FIXTURES_DIR="${A_DIR}/Fixtures"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(props TIMEOUT 300)
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_PROPERTIES)
    list(APPEND props ${A_PROPERTIES})
  endif()
  if(A_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${A_LAUNCHER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()

# qv_tests_also(<target> DIR <folder>): the tests of another folder built into an
# existing test executable. The folder mirrors a source folder of its own, but
# its tests share the executable's main(), helpers and link line.
function(qv_tests_also name)
  cmake_parse_arguments(A "" "DIR" "" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  if(srcs AND TARGET ${name})
    target_sources(${name} PRIVATE ${srcs})
  endif()
endfunction()

# qv_tests_lock(<target> LOCK <name> TESTS <regex...>): the tests of <target>
# (made by qv_tests) whose names match one of the regular expressions hold the
# CTest resource lock <name>, so that no two tests holding it run at once. A
# test holds every lock of the calls that name it. The tests are known only
# when CTest lists them, so the locks are given then, by a script CTest reads
# after the test program's list; they replace a RESOURCE_LOCK given through
# qv_tests' PROPERTIES.
function(qv_tests_lock name)
  cmake_parse_arguments(A "" "LOCK" "TESTS" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  list(TRANSFORM A_TESTS PREPEND "(")
  list(TRANSFORM A_TESTS APPEND ")")
  string(JOIN "|" pattern ${A_TESTS})
  string(MAKE_C_IDENTIFIER "${A_LOCK}" lock_id)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_lock_${lock_id}.cmake")
  file(WRITE ${script} "\
foreach(qv_test IN LISTS ${name}_TESTS)
  if(qv_test MATCHES [==[${pattern}]==])
    string(MD5 qv_key \"\${qv_test}\")
    list(APPEND qv_locks_\${qv_key} [==[${A_LOCK}]==])
    set_tests_properties(\"\${qv_test}\" PROPERTIES RESOURCE_LOCK \"\${qv_locks_\${qv_key}}\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
