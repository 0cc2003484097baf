# 32-bit Raspberry Pi OS and Debian armhf: scripts/build-cross.sh armhf
set(CMAKE_SYSTEM_PROCESSOR arm)
set(VELMO_TRIPLET arm-linux-gnueabihf)
set(VELMO_QEMU qemu-arm-static)
set(VELMO_DEB_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
