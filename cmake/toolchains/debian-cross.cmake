# Shared part of the toolchain files: Debian's cross compiler for one target, and qemu-user to
# run what it builds (tests, and GoogleTest's discovery of them at build time).
# The including file sets ddnsd_cross_triplet, ddnsd_cross_processor and ddnsd_cross_qemu, and
# ddnsd_cross_sysroot_libc when the target has no multiarch C library on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ddnsd_cross_processor})
set(CMAKE_C_COMPILER ${ddnsd_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${ddnsd_cross_triplet}-g++)
# Debian's multiarch directories (/usr/lib/<triplet>) hold the target's libraries and their
# CMake package files, libgtest-dev:<arch> among them.
set(CMAKE_LIBRARY_ARCHITECTURE ${ddnsd_cross_triplet})

find_program(ddnsd_cross_qemu_path ${ddnsd_cross_qemu} REQUIRED)
if(ddnsd_cross_sysroot_libc)
  # The cross compiler's own C library. The programs that tests start through the system run
  # under the kernel's binfmt_misc handler instead, which finds the same library through
  # QEMU_LD_PREFIX (set by the test presets). With a multiarch libc6:<arch> installed neither
  # must be set, or a program and the children it forks would load two different C libraries.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ddnsd_cross_qemu_path} -L /usr/${ddnsd_cross_triplet})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ddnsd_cross_qemu_path})
endif()
