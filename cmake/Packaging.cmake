# Installation and the Debian package (`cpack -G DEB` in a build folder).
include(GNUInstallDirs)

install(TARGETS velmo-terminal velmo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages, compressed as Debian expects; -n keeps the archive free of time stamps.
find_program(VELMO_GZIP gzip REQUIRED)
set(velmo_man_pages)
foreach(page velmo-terminal.1 velmo-sim.1)
  set(page_out ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${page_out} @ONLY)
  add_custom_command(OUTPUT ${page_out}.gz
                     COMMAND ${VELMO_GZIP} -9nkf ${page_out}
                     DEPENDS ${page_out}
                     VERBATIM)
  list(APPEND velmo_man_pages ${page_out}.gz)
endforeach()
add_custom_target(velmo-man ALL DEPENDS ${velmo_man_pages})
install(FILES ${velmo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Every Debian package carries its licence; the project is MIT-licensed (see the metainfo).
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/copyright CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Velmo Terminal
Upstream-Contact: Velmo Terminal developers <@VELMO_CONTACT_ADDRESS@>

Files: *
Copyright: 2026 Velmo Terminal developers
License: MIT
 Permission is hereby granted, free of charge, to any person obtaining a copy
 of this software and associated documentation files (the "Software"), to deal
 in the Software without restriction, including without limitation the rights
 to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
 copies of the Software, and to permit persons to whom the Software is
 furnished to do so, subject to the following conditions:
 .
 The above copyright notice and this permission notice shall be included in
 all copies or substantial portions of the Software.
 .
 THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
 IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
 FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
 LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
 OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
 THE SOFTWARE.
]=] @ONLY)
# Debian's folder is named after the package, not the project (CMAKE_INSTALL_DOCDIR would be).
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmo-terminal)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-terminal)
# All four numbers; CPack would otherwise keep only three.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmo Terminal developers")
set(CPACK_PACKAGE_CONTACT "Velmo Terminal developers <${VELMO_CONTACT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote control for a 2 m FM radio unit on a serial port")
set(CPACK_PACKAGE_DESCRIPTION [=[
Velmo Terminal works with a 2 m FM radio unit fitted with an Atmega8 control
board, reached over a serial port. It tunes the unit between 144.000 and
146.000 MHz in steps of 12.5 kHz or 20 kHz on a slider and a seven-segment
display, recalls and stores the unit's ten memory channels, and reads back
the current frequency and the board's information.

The package also contains velmo-sim, a simulator of the control board on a
pseudo-terminal, for trying the program without a radio at hand.]=])
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps declares the Qt libraries the programs link. The platform plugins
# (xcb, offscreen, ...) ship inside libqt6gui6 on Debian 12, so that dependency covers
# them too; qt6-qpa-plugins only adds VNC and TUIO, which the program does not use.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts (context menus, standard buttons) in German are loaded at run time, so
# shlibdeps cannot see them; CPack adds its findings to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
# The about box's mail link is opened through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
