cmake_minimum_required(VERSION 3.21)

# Fails when a program of a level below the GUI needs a GUI library when it
# starts: what the dynamic section of the built file names, as the loader
# reads it.
#
#   cmake -DREADELF=<readelf> -DPROGRAM=<file> -P LinksNoGui.cmake

execute_process(COMMAND ${READELF} --dynamic ${PROGRAM}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} names no library it needs: not a program linked as expected")
endif()
set(gui)
foreach(line IN LISTS needed)
  if(line MATCHES "\\[(libQt6(Gui|Widgets|Svg|OpenGL|OpenGLWidgets)[^]]*)\\]")
    list(APPEND gui ${CMAKE_MATCH_1})
  endif()
endforeach()
foreach(library IN LISTS gui)
  message(STATUS "needs ${library}")
endforeach()
if(gui)
  message(FATAL_ERROR "${PROGRAM} needs ${gui}: a level below the GUI links the GUI")
endif()
