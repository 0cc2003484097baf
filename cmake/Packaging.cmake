# Installation and the two Debian packages (`cpack -G DEB` in a build folder):
#   velmo-station   the station, the board simulator and the systemd unit: Qt Core, Network
#                   and SerialPort only, for a computer beside the radio without a screen
#   velmo-terminal  the window; it links the unit statically like the station does, and
#                   depends on velmo-station, to which its --headless hands over
include(GNUInstallDirs)

install(TARGETS velmo-station velmo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT station)
if(TARGET velmo-page)
  install(TARGETS velmo-page LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/velmo-terminal
          COMPONENT station)
endif()
install(TARGETS velmo-terminal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT terminal)

# Manual pages, compressed as Debian expects; -n keeps the archive free of time stamps. Each
# has a German one beside it, which man shows in a German locale.
find_program(VELMO_GZIP gzip REQUIRED)
set(velmo_man_pages)
foreach(entry velmo-station:station velmo-sim:station velmo-terminal:terminal)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 page)
  list(GET entry 1 component)
  foreach(language "" de)
    set(page_out ${PROJECT_BINARY_DIR}/man/${language}/${page}.1)
    configure_file(${PROJECT_SOURCE_DIR}/docs/man/${language}/${page}.1 ${page_out} @ONLY)
    add_custom_command(OUTPUT ${page_out}.gz
                       COMMAND ${VELMO_GZIP} -9nkf ${page_out}
                       DEPENDS ${page_out}
                       VERBATIM)
    list(APPEND velmo_man_pages ${page_out}.gz)
    if(language)
      set(man_dir ${CMAKE_INSTALL_MANDIR}/${language}/man1)
    else()
      set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    install(FILES ${page_out}.gz DESTINATION ${man_dir} COMPONENT ${component})
  endforeach()
endforeach()
add_custom_target(velmo-man ALL DEPENDS ${velmo_man_pages})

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
foreach(component station terminal)
  install(FILES ${PROJECT_BINARY_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmo-${component} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-terminal)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL station terminal)
# All four numbers; CPack would otherwise keep only three.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmo Terminal developers")
set(CPACK_PACKAGE_CONTACT "Velmo Terminal developers <${VELMO_CONTACT_ADDRESS}>")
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
# A cross build names the target's architecture (cmake/Toolchain-*.cmake); dpkg-shlibdeps
# then reads the target's libraries when DEB_HOST_ARCH names it too (scripts/build-cross.sh).
if(VELMO_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELMO_DEB_ARCHITECTURE})
endif()

set(CPACK_DEBIAN_STATION_PACKAGE_NAME velmo-station)
set(CPACK_DEBIAN_STATION_DESCRIPTION [=[
serve a 2 m FM radio unit to Hamlib's clients, without a screen
velmo-station reaches a 2 m FM radio unit fitted with an Atmega8 control
board over a serial port, and serves it over Hamlib's rigctld network
protocol: gpredict, WSJT-X, fldigi, CQRLOG and rigctl tune it between
144.000 and 146.000 MHz and use its ten memory channels. It can also serve
a page for a browser on a phone, tablet or computer, with an access token
off loopback. It runs beside the radio without a window or display server,
reconnects to a board that went away, and comes with a systemd unit.

The package also contains velmo-sim, a simulator of the control board on a
pseudo-terminal, for trying the programs without a radio at hand.]=])

set(CPACK_DEBIAN_TERMINAL_PACKAGE_NAME velmo-terminal)
set(CPACK_DEBIAN_TERMINAL_DESCRIPTION [=[
remote control for a 2 m FM radio unit on a serial port
Velmo Terminal works with a 2 m FM radio unit fitted with an Atmega8 control
board, reached over a serial port. It tunes the unit between 144.000 and
146.000 MHz in steps of 12.5 kHz or 20 kHz on a slider and a seven-segment
display, recalls and stores the unit's ten memory channels, and reads back
the current frequency and the board's information. Hamlib's clients can
drive it over the network as well, and a browser through the page it serves.]=])
# --headless hands over to the station. Qt's own texts (context menus, standard buttons) in
# German are loaded at run time, so shlibdeps cannot see them; CPack adds its findings to
# this list.
set(CPACK_DEBIAN_TERMINAL_PACKAGE_DEPENDS
    "velmo-station (= ${PROJECT_VERSION}-1), qt6-translations-l10n")
# The about box's mail link is opened through xdg-open.
set(CPACK_DEBIAN_TERMINAL_PACKAGE_RECOMMENDS xdg-utils)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.cache/")

include(CPack)
