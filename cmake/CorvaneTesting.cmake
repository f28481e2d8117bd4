# Test registration. Every test runs through scripts/run-test, which gives it its own HOME,
# configuration, data, runtime and temporary folders and the headless Qt settings.
set(CORVANE_RUN_TEST ${CMAKE_SOURCE_DIR}/scripts/run-test)
set(CORVANE_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests)

# corvane_add_test(<target> [TIMEOUT s] [ARGS ...] [LABELS ...])
function(corvane_add_test target)
  cmake_parse_arguments(T "" "TIMEOUT" "ARGS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${target} COMMAND ${CORVANE_RUN_TEST} $<TARGET_FILE:${target}> ${T_ARGS})
  set_tests_properties(${target} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "CORVANE_PROGRAM_DIR=${CORVANE_PROGRAM_DIR};CORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Builds one test executable out of the program folder and registers it (shared by the two below).
function(_corvane_test_executable name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CORVANE_TEST_BIN_DIR})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CORVANE_PROGRAM_DIR="${CORVANE_PROGRAM_DIR}"
    CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(pass_args)
  foreach(key TIMEOUT ARGS LABELS)
    if(T_${key})
      list(APPEND pass_args ${key} ${T_${key}})
    endif()
  endforeach()
  corvane_add_test(${name} ${pass_args})
endfunction()

# corvane_qt_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [ARGS ...])
function(corvane_qt_test name)
  find_package(Qt5 REQUIRED COMPONENTS Core Test)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  _corvane_test_executable(${name} ${T_UNPARSED_ARGUMENTS} LIBS Qt5::Core Qt5::Test corvane_testwaits ${T_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# corvane_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [ARGS ...]): for code without Qt.
function(corvane_gtest name)
  find_package(GTest REQUIRED)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  _corvane_test_executable(${name} ${T_UNPARSED_ARGUMENTS} LIBS GTest::gtest GTest::gtest_main ${T_LIBS})
endfunction()
