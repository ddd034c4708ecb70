# Fails when the program PROGRAM needs a library of a display stack: Qt
# Widgets or Gui, X11, XCB, Wayland, OpenGL, fontconfig or FreeType.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
foreach(pattern libQt6Widgets libQt6Gui libX11 libxcb libwayland libGL libEGL libOpenGL
                libfontconfig libfreetype libharfbuzz)
  if(libraries MATCHES "${pattern}")
    message(FATAL_ERROR "${PROGRAM} needs ${pattern}:\n${libraries}")
  endif()
endforeach()
message(STATUS "${PROGRAM} needs no display library")
