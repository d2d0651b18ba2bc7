# Builds a fully static ddnsd for big-endian 32-bit MIPS (routers: OpenWrt's ath79) on musl
# (static-pie), with Debian's mips-linux-gnu compiler and the musl that tools/build-musl
# builds from Debian's source; it runs under qemu-user here.
#   cmake --preset static-mips   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl-mips.cmake)
set(ddnsd_musl_gnu_triplet mips-linux-gnu)
set(ddnsd_musl_root ${CMAKE_CURRENT_LIST_DIR}/../../build/musl/mips-linux-gnu)
set(ddnsd_musl_processor mips)
set(ddnsd_musl_qemu qemu-mips-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
