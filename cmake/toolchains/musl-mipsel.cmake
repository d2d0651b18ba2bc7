# Builds a fully static ddnsd for little-endian 32-bit MIPS (routers) on musl (static-pie),
# with Debian's mipsel-linux-gnu compiler and musl-dev:mipsel; it runs under qemu-user here.
#   cmake --preset static-mipsel   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl-mipsel.cmake)
set(ddnsd_musl_gnu_triplet mipsel-linux-gnu)
set(ddnsd_musl_triplet mipsel-linux-musl)
set(ddnsd_musl_processor mipsel)
set(ddnsd_musl_qemu qemu-mipsel-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
