# 64-bit Raspberry Pi OS and Debian arm64: scripts/build-cross.sh arm64
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELMO_TRIPLET aarch64-linux-gnu)
set(VELMO_QEMU qemu-aarch64-static)
set(VELMO_DEB_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
