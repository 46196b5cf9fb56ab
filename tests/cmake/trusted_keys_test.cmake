cmake_minimum_required(VERSION 3.25)
# Which keys a build may trust, decided at configure time: each row runs cmake/TrustedKeys.cmake in
# script mode and checks whether the configure step would stop, and on what.
#   cmake -DSRC=<source folder> -P trusted_keys_test.cmake
set(module ${SRC}/cmake/TrustedKeys.cmake)
set(dev_dir ${SRC}/tools/release/dev-keys)
file(STRINGS ${dev_dir}/dev-1.pub dev1 LIMIT_COUNT 1)
set(real "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29")
set(real2 "1E3D5A5F4A3C8B2D0F9E8D7C6B5A49382716A5B4C3D2E1F0A9B8C7D6E5F40312")

# name | keys | TL_DEV_KEYS | build type | expect: "fail:<text>" or "ok:<keys>|<dev>"
set(rows
  "no keys, release|||Release|fail:This Release build has no trusted manifest keys"
  "no keys, no build type||||fail:(no CMAKE_BUILD_TYPE) build has no trusted manifest keys"
  "no keys, RelWithDebInfo|||RelWithDebInfo|fail:has no trusted manifest keys"
  "dev key without the option|${dev1}||Release|fail:names a development key"
  "dev key without the option, debug|${dev1}||Debug|fail:names a development key"
  "bad hex|zz${real}||Release|fail:is not a hex key"
  "short key|abcdef||Release|fail:has 6 hex digits"
  "one good one bad|${real},1234||Release|fail:has 4 hex digits"
  "real keys|${real}, ${real2}||Release|ok:${real},1e3d5a5f4a3c8b2d0f9e8d7c6b5a49382716a5b4c3d2e1f0a9b8c7d6e5f40312|FALSE"
  "dev keys by name|${real}|ON|Release|ok:${real},521addb728a85f90aa529100765809cdb9cb46c35ec16819b54399bb9058dc5a,991df0a535e9dded26486c3000a2286b21370c17ecd809b97211109a707665ac|TRUE"
  "debug without keys|||Debug|ok:521addb728a85f90aa529100765809cdb9cb46c35ec16819b54399bb9058dc5a,991df0a535e9dded26486c3000a2286b21370c17ecd809b97211109a707665ac|TRUE"
)

set(failures 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  list(GET f 1 keys)
  list(GET f 2 dev)
  list(GET f 3 type)
  list(SUBLIST f 4 -1 expect)
  list(JOIN expect "|" expect)
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DKEYS=${keys}" "-DDEV=${dev}" "-DBUILD_TYPE=${type}"
            "-DDEV_DIR=${dev_dir}" -P ${module}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "\n[ ]*" " " err "${err}")
  if(expect MATCHES "^fail:(.*)$")
    set(want "${CMAKE_MATCH_1}")
    string(FIND "${err}" "${want}" at)
    string(FIND "${err}" "-DTL_TRUSTED_KEYS=" how)
    if(rc EQUAL 0 OR at EQUAL -1 OR how EQUAL -1)
      message(SEND_ERROR "${name}: want a stop saying \"${want}\" and how to set the keys; "
                         "got rc=${rc}: ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(REGEX MATCH "^ok:(.*)\\|(TRUE|FALSE)$" _ "${expect}")
    set(want_keys "${CMAKE_MATCH_1}")
    set(want_dev "${CMAKE_MATCH_2}")
    if(NOT rc EQUAL 0 OR NOT err MATCHES "keys=${want_keys} dev=${want_dev}")
      message(SEND_ERROR "${name}: want keys=${want_keys} dev=${want_dev}; got rc=${rc}: ${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} trusted-key rows failed")
endif()
