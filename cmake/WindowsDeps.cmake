# The Windows build's libraries, under the names the Linux build's find modules give them.
# scripts/build-windows-deps.sh cross-builds the compiled ones from Debian's source packages into
# a cache folder outside the repo (instant once built); fmt and nlohmann/json come header-only
# from Debian's own packages.
set(TL_WIN_DEPS "" CACHE PATH "A prefix of already built Windows libraries (default: build them)")
set(_tl_deps ${TL_WIN_DEPS})
if(NOT _tl_deps)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows-deps.sh
    OUTPUT_VARIABLE _tl_deps_out
    RESULT_VARIABLE _tl_deps_rc)
  if(NOT _tl_deps_rc EQUAL 0)
    message(FATAL_ERROR "scripts/build-windows-deps.sh failed (${_tl_deps_rc})")
  endif()
  string(STRIP "${_tl_deps_out}" _tl_deps_out)
  string(REGEX REPLACE ".*\n" "" _tl_deps "${_tl_deps_out}")
endif()
message(STATUS "Windows libraries: ${_tl_deps}")

# The build machine's /usr/include must not be searched by the cross compiler, so the header-only
# libraries are reached through a folder that holds only them.
set(_tl_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_tl_host_headers})
foreach(dir IN ITEMS fmt nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${_tl_host_headers}/${dir} SYMBOLIC)
endforeach()
# xxHash is compiled into the one file that includes it (XXH_INLINE_ALL), so its header alone is
# needed.
if(NOT EXISTS /usr/include/xxhash.h)
  message(FATAL_ERROR "/usr/include/xxhash.h is missing: run scripts/install-deps.sh")
endif()
file(CREATE_LINK /usr/include/xxhash.h ${_tl_host_headers}/xxhash.h SYMBOLIC)

# For the whole build, not per target: every file then sees the same macros as the precompiled
# header below, which GCC requires to use it.
add_compile_definitions(CURL_STATICLIB FMT_HEADER_ONLY UTF8PROC_STATIC)

function(_tl_imported name kind)
  cmake_parse_arguments(A "" "LOCATION" "INCLUDES;DEFINES;LINKS" ${ARGN})
  add_library(${name} ${kind} IMPORTED GLOBAL)
  if(A_LOCATION)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${A_LOCATION})
  endif()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${A_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${A_LINKS}")
endfunction()

set(_inc ${_tl_deps}/include)
set(_lib ${_tl_deps}/lib)
_tl_imported(fmt::fmt INTERFACE INCLUDES ${_tl_host_headers} DEFINES FMT_HEADER_ONLY)
_tl_imported(nlohmann_json::nlohmann_json INTERFACE INCLUDES ${_tl_host_headers})
_tl_imported(tl::xxhash INTERFACE INCLUDES ${_tl_host_headers})
_tl_imported(OpenSSL::Crypto STATIC LOCATION ${_lib}/libcrypto.a INCLUDES ${_inc}
  LINKS "ws2_32;crypt32;bcrypt;advapi32;user32")
# What libcurl decodes and speaks, as on Linux: zlib and brotli for compressed answers, nghttp2
# for HTTP/2; all static, so the executable still imports nothing but Windows' own DLLs.
_tl_imported(tl::zlib STATIC LOCATION ${_lib}/libz.a)
_tl_imported(tl::brotlicommon STATIC LOCATION ${_lib}/libbrotlicommon.a)
_tl_imported(tl::brotlidec STATIC LOCATION ${_lib}/libbrotlidec.a LINKS tl::brotlicommon)
_tl_imported(tl::nghttp2 STATIC LOCATION ${_lib}/libnghttp2.a DEFINES NGHTTP2_STATICLIB)
_tl_imported(CURL::libcurl STATIC LOCATION ${_lib}/libcurl.a INCLUDES ${_inc}
  DEFINES CURL_STATICLIB
  LINKS "tl::nghttp2;tl::brotlidec;tl::zlib;ws2_32;crypt32;secur32;bcrypt;advapi32;wldap32;normaliz")
_tl_imported(tl::utf8proc STATIC LOCATION ${_lib}/libutf8proc.a INCLUDES ${_inc}
  DEFINES UTF8PROC_STATIC)
# Header-only, without TLS: only the loopback servers use it. Its listeners take the system's
# largest backlog instead of five, which a burst of connections overflows.
_tl_imported(PkgConfig::HTTPLIB INTERFACE INCLUDES ${_inc} DEFINES CPPHTTPLIB_LISTEN_BACKLOG=SOMAXCONN
  LINKS ws2_32)
_tl_imported(GTest::gtest STATIC LOCATION ${_lib}/libgtest.a INCLUDES ${_inc})
_tl_imported(GTest::gtest_main STATIC LOCATION ${_lib}/libgtest_main.a LINKS GTest::gtest)
_tl_imported(GTest::gmock STATIC LOCATION ${_lib}/libgmock.a LINKS GTest::gtest)
_tl_imported(GTest::gmock_main STATIC LOCATION ${_lib}/libgmock_main.a LINKS GTest::gmock)

# tl_windows_pch(): every C++ target of the build reuses one precompiled header of the heavy
# header-only libraries; with {fmt} header-only they dominate each file's compile time.
function(tl_windows_pch)
  target_precompile_headers(tl_base PRIVATE <filesystem> <functional> <map> <memory> <optional>
    <string> <string_view> <vector> <fmt/format.h> <nlohmann/json.hpp>)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT t STREQUAL "tl_base" AND type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        target_precompile_headers(${t} REUSE_FROM tl_base)
      endif()
    endforeach()
  endwhile()
endfunction()
