# Cross-builds ddnsd for 64-bit ARM (Raspberry Pi 3 and later, most ARM boards and NAS) with Debian's aarch64-linux-gnu compiler; tests run under qemu-user.
#   cmake --preset cross-arm64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake)
set(ddnsd_cross_triplet aarch64-linux-gnu)
set(ddnsd_cross_processor aarch64)
set(ddnsd_cross_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
