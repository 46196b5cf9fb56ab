cmake_minimum_required(VERSION 3.25)
# Which folder of src/ may include which: every file's project includes ("<folder>/x.hpp") must
# name its own layer or one below it, so that base stays free of the operating system and of the
# network, and the platform layer of the network.
#   cmake -DSRC=<source folder> -P layering_test.cmake
set(core applog lockfile wv2 manifest patch selfupdate instdir godotcfg settings gamerun)
set(allowed_base base)
# Content-defined chunks and their index: plain computation over base, shared by the launcher
# and the release tool.
set(allowed_chunk base chunk)
set(allowed_platform base platform)
set(allowed_net base platform net)
foreach(ns IN LISTS core)
  set(allowed_${ns} base chunk platform net ${core})
endforeach()
# The shells know the controller only through the interface of shell/shell.hpp, which app
# implements; the process entry (app/main.cpp) puts the two together.
set(allowed_shell base platform shell)
set(allowed_app base chunk platform net ${core} shell app)

file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SRC}/src ${SRC}/src/*)
set(failures 0)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SRC}/src/${folder})
    continue()
  endif()
  if(NOT DEFINED allowed_${folder})
    message(SEND_ERROR "src/${folder} has no layer; give it one in this file")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/src/${folder}/*.hpp ${SRC}/src/${folder}/*.cpp
    ${SRC}/src/${folder}/*.h ${SRC}/src/${folder}/*.cc)
  foreach(file IN LISTS files)
    file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" used "${line}")
      if(NOT IS_DIRECTORY ${SRC}/src/${used})
        continue()  # a folder of the file's own (shell/http/..., platform/win32/...) or a library's
      endif()
      if(NOT used IN_LIST allowed_${folder})
        message(SEND_ERROR "${file} includes a header of src/${used}: ${line}")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) against the layering")
endif()
