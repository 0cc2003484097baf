# Fails when one of SOURCES includes a header of Qt Gui or Qt Widgets: the unit, the network
# control, the station and the system's pieces under platform/ are to run where no screen is,
# linked without those libraries.
#   cmake -DSOURCES=a.cpp;b.h -DFORBIDDEN_DIRS=/usr/include/.../QtGui;... -P CheckNoGuiIncludes.cmake
set(found "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*<[^>]+>")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>.*" "\\1" header "${line}")
    foreach(dir IN LISTS FORBIDDEN_DIRS)
      get_filename_component(module "${dir}" NAME)
      if(EXISTS "${dir}/${header}" OR header MATCHES "^${module}/")
        string(APPEND found "  ${source}: <${header}> (${module})\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "Qt Gui or Qt Widgets headers where none may be:\n${found}")
endif()
