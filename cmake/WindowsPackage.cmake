# The Windows programs: the icon and a version resource in each .exe, and qt.conf beside them.
# scripts/build-windows.sh puts them, the Qt and MinGW libraries they load and the licences
# into the portable zip and the installer.
enable_language(RC)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(velmo_icon ${PROJECT_BINARY_DIR}/windows/velmo-terminal.ico)
set(velmo_icon_pictures)
foreach(size 16 32 48 256)
  list(APPEND velmo_icon_pictures
       ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/velmo-terminal.png)
endforeach()
add_custom_command(OUTPUT ${velmo_icon}
                   COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/windows/make_icon.py
                           ${velmo_icon} ${velmo_icon_pictures}
                   DEPENDS ${velmo_icon_pictures} ${PROJECT_SOURCE_DIR}/cmake/windows/make_icon.py
                   VERBATIM)
add_custom_target(velmo-icon DEPENDS ${velmo_icon})

string(REPLACE "." "," velmo_version_commas "${PROJECT_VERSION}")
foreach(entry "velmo-terminal:Velmo Terminal" "velmo-station:Velmo Terminal station")
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 velmo_program)
  list(GET entry 1 velmo_description)
  set(rc ${PROJECT_BINARY_DIR}/windows/${velmo_program}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  target_sources(${velmo_program} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${velmo_icon})
  add_dependencies(${velmo_program} velmo-icon)
endforeach()

# The window is a GUI program: no console window of its own opens with it.
set_target_properties(velmo-terminal PROPERTIES WIN32_EXECUTABLE ON)

# Qt finds its plugins and translations beside the programs, wherever they were unpacked.
file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qt.conf
     "[Paths]\nPrefix=.\nPlugins=plugins\nTranslations=translations\n")
