# Builds a fully static ddnsd for 64-bit RISC-V boards on musl (static-pie), with Debian's
# riscv64-linux-gnu compiler and the musl that tools/build-musl builds from Debian's source;
# it runs under qemu-user here.
#   cmake --preset static-riscv64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl-riscv64.cmake)
set(ddnsd_musl_gnu_triplet riscv64-linux-gnu)
set(ddnsd_musl_root ${CMAKE_CURRENT_LIST_DIR}/../../build/musl/riscv64-linux-gnu)
set(ddnsd_musl_processor riscv64)
set(ddnsd_musl_qemu qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
