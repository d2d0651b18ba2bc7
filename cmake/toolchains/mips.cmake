# Cross-builds ddnsd for big-endian 32-bit MIPS (routers: OpenWrt's ath79) with Debian's mips-linux-gnu compiler; tests run under qemu-user.
#   cmake --preset cross-mips   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips.cmake)
set(ddnsd_cross_triplet mips-linux-gnu)
set(ddnsd_cross_processor mips)
set(ddnsd_cross_qemu qemu-mips-static)
set(ddnsd_cross_sysroot_libc ON)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
