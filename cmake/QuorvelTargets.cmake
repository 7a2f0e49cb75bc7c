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
