# Shared part of the toolchain files for Debian's cross compilers with multiarch: the target's
# libraries and Qt's CMake files of that architecture live in /usr/lib/<triplet>, beside the
# build machine's, and Qt's code generators (moc, rcc) are the build machine's own.
# Expects VELMO_TRIPLET (the GNU triplet) and VELMO_QEMU (qemu-user's program for it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELMO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELMO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VELMO_TRIPLET})

# Multiarch has no separate root: search /usr, but only the target's library folders.
set(CMAKE_FIND_ROOT_PATH /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELMO_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

set(QT_HOST_PATH /usr CACHE PATH "Qt of the build machine, for moc and rcc")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake
    CACHE PATH "CMake files of the build machine's Qt")

# Test programs run under qemu-user; the target's loader and libraries are installed, so it
# needs no root of its own.
find_program(VELMO_QEMU_PROGRAM ${VELMO_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMO_QEMU_PROGRAM})
