# The Windows executable's resources: manifest, version block and icon. The icon is drawn from
# resources/windows/icon.svg at build time (rsvg-convert) and packed with icotool; the largest size
# goes in as PNG, as Windows expects for 256 px.
enable_language(RC)
find_program(TL_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TL_ICOTOOL icotool REQUIRED)

set(_tl_res_dir ${PROJECT_SOURCE_DIR}/resources/windows)

# tl_windows_resources(target [VERSION x.y.z] [DESCRIPTION text])
function(tl_windows_resources target)
  cmake_parse_arguments(R "" "VERSION" "" ${ARGN})
  if(NOT R_VERSION)
    set(R_VERSION ${TL_LAUNCHER_VERSION})
  endif()
  # The file version is four numbers: the launcher's three, then 0.
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _m "${R_VERSION}")
  if(NOT _m)
    message(FATAL_ERROR "launcher version ${R_VERSION} does not start with three numbers")
  endif()
  set(TL_FILE_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(TL_FILE_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(TL_LAUNCHER_VERSION ${R_VERSION})

  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-res)
  set(sizes 16 20 24 32 40 48 64 96 128 256)
  set(pngs)
  foreach(size IN LISTS sizes)
    list(APPEND pngs ${out}/icon-${size}.png)
  endforeach()
  set(small ${pngs})
  list(POP_BACK small large)
  add_custom_command(OUTPUT ${out}/app.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${CMAKE_COMMAND} -DSVG=${_tl_res_dir}/icon.svg -DOUT=${out} "-DSIZES=${sizes}"
      -DRSVG=${TL_RSVG_CONVERT} -P ${PROJECT_SOURCE_DIR}/cmake/RenderIcon.cmake
    COMMAND ${TL_ICOTOOL} -c -o ${out}/app.ico ${small} -r ${large}
    DEPENDS ${_tl_res_dir}/icon.svg ${PROJECT_SOURCE_DIR}/cmake/RenderIcon.cmake
    COMMENT "Drawing the launcher icon"
    VERBATIM)

  configure_file(${_tl_res_dir}/app.manifest ${out}/app.manifest @ONLY)
  set(TL_RC_MANIFEST ${out}/app.manifest)
  set(TL_RC_ICON ${out}/app.ico)
  configure_file(${_tl_res_dir}/launcher.rc.in ${out}/launcher.rc @ONLY)
  set_source_files_properties(${out}/launcher.rc PROPERTIES
    OBJECT_DEPENDS "${out}/app.ico;${out}/app.manifest")
  target_sources(${target} PRIVATE ${out}/launcher.rc)
endfunction()
