# cmake -DSVG=... -DOUT=... -DSIZES="16;32;..." -DRSVG=rsvg-convert -P RenderIcon.cmake
# One PNG per icon size, each drawn from the vector source rather than scaled from another.
foreach(size IN LISTS SIZES)
  execute_process(
    COMMAND ${RSVG} -w ${size} -h ${size} -o ${OUT}/icon-${size}.png ${SVG}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "rsvg-convert failed for ${size} px")
  endif()
endforeach()
