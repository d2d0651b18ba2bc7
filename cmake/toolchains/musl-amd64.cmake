# Builds a fully static ddnsd for x86-64 on musl (static-pie, no shared library at all).
#   cmake --preset static-amd64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/musl-amd64.cmake)
set(ddnsd_musl_gnu_triplet x86_64-linux-gnu)
set(ddnsd_musl_triplet x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
