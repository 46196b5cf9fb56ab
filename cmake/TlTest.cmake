# tl_test(NAME sources... LIBS libs... [TIMEOUT s] [LABELS l...] [DISPLAY])
# One GoogleTest executable per area; each test case becomes a CTest test with a timeout.
# DISPLAY: under Wine the program gets a virtual display of its own, so that it can make windows.
include(GoogleTest)
function(tl_test name)
  cmake_parse_arguments(T "DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tl_testsupport GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING)
    # Under Wine each process start costs a second or more, so a program is one CTest test
    # and its cases run in one process; the timeout covers them all.
    if(T_DISPLAY)
      add_test(NAME ${name} COMMAND ${TL_WINE_RUN} --prefix ${TL_WINE_PREFIX} --display
        $<TARGET_FILE:${name}> --gtest_brief=1)
    else()
      add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    endif()
    math(EXPR _timeout "${T_TIMEOUT} * 5")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${_timeout} LABELS "${name};${T_LABELS}"
      FIXTURES_REQUIRED wine)
    if(T_DISPLAY)
      # The prefix's one Wine server has one desktop: a program that opens a window with no
      # display beside it leaves this one's windows without a desktop, and its cases skip.
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_desktop)
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${name};${T_LABELS}")
  endif()
endfunction()

# Programs land in TL_PROGRAM_DIR when it is set (build/ for the development build), so that the
# README can name build/TamberlynPatcher whatever the preset's own folder is.
function(tl_program target)
  if(TL_PROGRAM_DIR)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TL_PROGRAM_DIR})
  endif()
endfunction()
