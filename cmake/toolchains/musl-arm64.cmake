# Builds a fully static ddnsd for 64-bit ARM on musl (static-pie), with Debian's
# aarch64-linux-gnu compiler and musl-dev:arm64; it runs under qemu-user here.
#   cmake --preset static-arm64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl-arm64.cmake)
set(ddnsd_musl_gnu_triplet aarch64-linux-gnu)
set(ddnsd_musl_triplet aarch64-linux-musl)
set(ddnsd_musl_processor aarch64)
set(ddnsd_musl_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
