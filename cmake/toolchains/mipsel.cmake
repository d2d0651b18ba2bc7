# Cross-builds ddnsd for little-endian 32-bit MIPS (routers) with Debian's mipsel-linux-gnu compiler; tests run under qemu-user.
#   cmake --preset cross-mipsel   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel.cmake)
set(ddnsd_cross_triplet mipsel-linux-gnu)
set(ddnsd_cross_processor mipsel)
set(ddnsd_cross_qemu qemu-mipsel-static)
set(ddnsd_cross_sysroot_libc ON)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
