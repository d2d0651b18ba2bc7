# Cross-builds ddnsd for 64-bit RISC-V boards with Debian's riscv64-linux-gnu compiler; tests run under qemu-user.
#   cmake --preset cross-riscv64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/riscv64.cmake)
set(ddnsd_cross_triplet riscv64-linux-gnu)
set(ddnsd_cross_processor riscv64)
set(ddnsd_cross_qemu qemu-riscv64-static)
set(ddnsd_cross_sysroot_libc ON)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
