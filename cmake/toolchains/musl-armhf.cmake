# Builds a fully static ddnsd for 32-bit ARM, hard float, on musl (static-pie), with Debian's
# arm-linux-gnueabihf compiler and musl-dev:armhf; it runs under qemu-user here.
#   cmake --preset static-armhf   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl-armhf.cmake)
set(ddnsd_musl_gnu_triplet arm-linux-gnueabihf)
set(ddnsd_musl_triplet arm-linux-musleabihf)
set(ddnsd_musl_processor arm)
set(ddnsd_musl_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
