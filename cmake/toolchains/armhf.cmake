# Cross-builds ddnsd for 32-bit ARM with hardware floating point (Raspberry Pi 2 and later in 32-bit mode) with Debian's arm-linux-gnueabihf compiler; tests run under qemu-user.
#   cmake --preset cross-armhf   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake)
set(ddnsd_cross_triplet arm-linux-gnueabihf)
set(ddnsd_cross_processor arm)
set(ddnsd_cross_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
