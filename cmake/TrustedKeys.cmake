# Which manifest keys a build trusts. The development key pairs in tools/release/dev-keys/ have
# their private halves in this repository, so a launcher that trusts them installs and runs
# anything anyone signs: they are trusted only when asked for by name (TL_DEV_KEYS) or in a Debug
# build, and such a build says so in its version text and first log line.
#
# tl_resolve_trusted_keys(<keys> <dev_option> <build_type> <dev_dir> <out_keys> <out_dev>)
#   keys        the TL_TRUSTED_KEYS setting: comma-separated 64-digit hex Ed25519 public keys
#   dev_option  the TL_DEV_KEYS setting
#   out_keys    the comma-separated list to compile in
#   out_dev     TRUE when the development keys are among them
# Stops the configure step with FATAL_ERROR on anything a shipped build must not be.
# Usable from CMakeLists.txt and in script mode (cmake -P), where the tests drive it.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(tl_read_dev_keys dev_dir out)
  file(GLOB pubs ${dev_dir}/*.pub)
  list(SORT pubs)
  set(found "")
  foreach(pub IN LISTS pubs)
    file(STRINGS ${pub} hex REGEX "^[0-9a-fA-F]+$" LIMIT_COUNT 1)
    string(TOLOWER "${hex}" hex)
    list(APPEND found ${hex})
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(tl_resolve_trusted_keys keys dev_option build_type dev_dir out_keys out_dev)
  set(how_to "Set -DTL_TRUSTED_KEYS=<hex>,<hex> to the studio's release public keys "
             "(tamberlyn-release keygen writes them, see tools/release/README.md) or, for a "
             "development or test build only, -DTL_DEV_KEYS=ON to trust the development keys of "
             "tools/release/dev-keys/.")
  string(JOIN "" how_to ${how_to})
  tl_read_dev_keys("${dev_dir}" dev_keys)

  set(given "")
  string(REPLACE "," ";" entries "${keys}")
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "")
      continue()
    endif()
    if(NOT entry MATCHES "^[0-9a-fA-F]+$")
      message(FATAL_ERROR "TL_TRUSTED_KEYS: \"${entry}\" is not a hex key. ${how_to}")
    endif()
    string(LENGTH "${entry}" digits)
    if(NOT digits EQUAL 64)
      message(FATAL_ERROR
        "TL_TRUSTED_KEYS: \"${entry}\" has ${digits} hex digits, an Ed25519 public key has 64. "
        "${how_to}")
    endif()
    string(TOLOWER "${entry}" entry)
    if(entry IN_LIST dev_keys AND NOT dev_option)
      message(FATAL_ERROR
        "TL_TRUSTED_KEYS names a development key (${entry}), whose private half is public in "
        "tools/release/dev-keys/. ${how_to}")
    endif()
    list(APPEND given ${entry})
  endforeach()

  set(use_dev FALSE)
  if(dev_option)
    set(use_dev TRUE)
  elseif(given STREQUAL "")
    if(build_type STREQUAL "Debug")
      set(use_dev TRUE)
    else()
      if(build_type STREQUAL "")
        set(build_type "(no CMAKE_BUILD_TYPE)")
      endif()
      message(FATAL_ERROR "This ${build_type} build has no trusted manifest keys. ${how_to}")
    endif()
  endif()

  if(use_dev)
    if(dev_keys STREQUAL "")
      message(FATAL_ERROR "TL_DEV_KEYS: no development keys found in ${dev_dir}")
    endif()
    foreach(key IN LISTS dev_keys)
      if(NOT key IN_LIST given)
        list(APPEND given ${key})
      endif()
    endforeach()
  endif()
  list(JOIN given "," joined)
  set(${out_keys} "${joined}" PARENT_SCOPE)
  set(${out_dev} ${use_dev} PARENT_SCOPE)
endfunction()

# Script mode: cmake -DKEYS=... -DDEV=... -DBUILD_TYPE=... -DDEV_DIR=... -P TrustedKeys.cmake
# prints "keys=<list>" and "dev=<TRUE|FALSE>".
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tl_resolve_trusted_keys("${KEYS}" "${DEV}" "${BUILD_TYPE}" "${DEV_DIR}" resolved is_dev)
  message("keys=${resolved}")
  message("dev=${is_dev}")
endif()
