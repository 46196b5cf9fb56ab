# The web view's SDK for the Windows window: its headers and its static loader, taken from the
# NuGet package that cmake/webview2-sdk/WebView2Sdk.csproj pins. `dotnet restore` fetches it into
# this build folder at configure time; nothing of it lives in the repo.
#
# Defines TL_WEBVIEW2_VERSION, TL_WEBVIEW2_INCLUDE_DIR and the imported library
# tl::webview2_loader (the package's x64 static loader, with the headers as its interface).

set(_wv2_project ${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/WebView2Sdk.csproj)
file(READ ${_wv2_project} _wv2_text)
string(REGEX MATCH "Include=\"Microsoft\\.Web\\.WebView2\" Version=\"([0-9.]+)\"" _m "${_wv2_text}")
if(NOT _m)
  message(FATAL_ERROR "${_wv2_project} pins no version of Microsoft.Web.WebView2")
endif()
set(TL_WEBVIEW2_VERSION ${CMAKE_MATCH_1})

# NuGet folders are named in lower case.
set(_wv2_packages ${CMAKE_BINARY_DIR}/nuget)
set(_wv2_root ${_wv2_packages}/microsoft.web.webview2/${TL_WEBVIEW2_VERSION})
set(TL_WEBVIEW2_INCLUDE_DIR ${_wv2_root}/build/native/include)
set(_wv2_loader ${_wv2_root}/build/native/x64/WebView2LoaderStatic.lib)

if(NOT EXISTS ${TL_WEBVIEW2_INCLUDE_DIR}/WebView2.h OR NOT EXISTS ${_wv2_loader})
  find_program(TL_DOTNET dotnet)
  if(NOT TL_DOTNET)
    message(FATAL_ERROR "the Windows window needs the WebView2 SDK, and dotnet is not installed")
  endif()
  # The project is copied so that the restore's own files land here, not in the source tree.
  set(_wv2_work ${CMAKE_BINARY_DIR}/webview2-sdk)
  file(MAKE_DIRECTORY ${_wv2_work})
  configure_file(${_wv2_project} ${_wv2_work}/WebView2Sdk.csproj COPYONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${TL_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
      DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
      ${TL_DOTNET} restore ${_wv2_work}/WebView2Sdk.csproj --packages ${_wv2_packages}
    RESULT_VARIABLE _wv2_rc OUTPUT_VARIABLE _wv2_out ERROR_VARIABLE _wv2_out)
  if(NOT _wv2_rc EQUAL 0 OR NOT EXISTS ${TL_WEBVIEW2_INCLUDE_DIR}/WebView2.h)
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${TL_WEBVIEW2_VERSION} failed:\n"
      "${_wv2_out}")
  endif()
endif()

add_library(tl::webview2_loader STATIC IMPORTED GLOBAL)
set_target_properties(tl::webview2_loader PROPERTIES IMPORTED_LOCATION ${_wv2_loader})
# The SDK's headers are not ours to warn about.
target_include_directories(tl::webview2_loader SYSTEM INTERFACE ${TL_WEBVIEW2_INCLUDE_DIR})
