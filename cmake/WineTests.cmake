# CTest runs the cross-built programs through Wine (scripts/wine-run.sh): headless, with a prefix
# inside this build folder and its wine server started once before the first test.
set(TL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(TL_WINE_RUN ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TL_WINE_RUN} --prefix ${TL_WINE_PREFIX})

add_test(NAME wine_start COMMAND ${TL_WINE_RUN} --prefix ${TL_WINE_PREFIX} --start)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 LABELS wine)
add_test(NAME wine_stop COMMAND ${TL_WINE_RUN} --prefix ${TL_WINE_PREFIX} --stop)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60 LABELS wine)

# Every Wine test waits for the prefix: tl_wine_tests(test...)
function(tl_wine_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine)
endfunction()
