# tl_test(NAME sources... LIBS libs... [TIMEOUT s] [LABELS l...])
# One GoogleTest executable per area; each test case becomes a CTest test with a timeout.
include(GoogleTest)
function(tl_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tl_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${name};${T_LABELS}")
endfunction()

# Programs land in TL_PROGRAM_DIR when it is set (build/ for the development build), so that the
# README can name build/TamberlynPatcher whatever the preset's own folder is.
function(tl_program target)
  if(TL_PROGRAM_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TL_PROGRAM_DIR})
  endif()
endfunction()
