# Shared part of the static toolchain files: a fully static, position-independent ddnsd on
# musl (Debian's musl-dev, for foreign targets its multiarch musl-dev:ARCH, or where Debian
# has none, Debian's musl source built by tools/build-musl), built by Debian's
# GCC for the target. The compiler is the C driver, gcc: it compiles .cpp files as C++ but,
# unlike g++, adds no -lstdc++, and the daemon needs nothing from the compiled C++ library.
# A specs file made here from cmake/musl-static-pie.specs.in puts musl in place of glibc.
# The including file sets ddnsd_musl_gnu_triplet (Debian's GCC for the target),
# ddnsd_musl_triplet (musl-dev's directory name) or ddnsd_musl_root (a musl built by
# tools/build-musl) and, for a foreign target, ddnsd_musl_processor and ddnsd_musl_qemu.
if(ddnsd_musl_processor)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${ddnsd_musl_processor})
  # A static program needs no library prefix under qemu-user.
  find_program(ddnsd_musl_qemu_path ${ddnsd_musl_qemu})
  if(ddnsd_musl_qemu_path)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ddnsd_musl_qemu_path})
  endif()
endif()
set(CMAKE_C_COMPILER ${ddnsd_musl_gnu_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${ddnsd_musl_gnu_triplet}-gcc)

if(ddnsd_musl_root)
  # Built here from Debian's musl source (tools/build-musl), where Debian has no musl-dev.
  get_filename_component(ddnsd_musl_root ${ddnsd_musl_root} ABSOLUTE)
  set(ddnsd_musl_lib ${ddnsd_musl_root}/lib)
  set(ddnsd_musl_include ${ddnsd_musl_root}/include)
else()
  set(ddnsd_musl_lib /usr/lib/${ddnsd_musl_triplet})
  set(ddnsd_musl_include /usr/include/${ddnsd_musl_triplet})
endif()
if(NOT EXISTS ${ddnsd_musl_lib}/libc.a OR NOT EXISTS ${ddnsd_musl_lib}/rcrt1.o)
  message(FATAL_ERROR "No static musl in ${ddnsd_musl_lib}: run tools/setup-static (musl-dev for this architecture, or musl built from Debian's source)")
endif()

# Made once per build directory; try_compile projects reuse the one of the build they check.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DDNSD_MUSL_SPECS)
if(NOT DEFINED DDNSD_MUSL_SPECS OR NOT EXISTS "${DDNSD_MUSL_SPECS}")
  # libstdc++'s header directories, as the target's g++ searches them.
  execute_process(COMMAND ${ddnsd_musl_gnu_triplet}-g++ -x c++ -E -v /dev/null
                  OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ddnsd_musl_gnu_triplet}-g++ failed: ${search}")
  endif()
  string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)End of search list.*" "\\1" search "${search}")
  string(REGEX MATCHALL "[^ \n]+/c\\+\\+/[^ \n]+" cxx_dirs "${search}")
  if(NOT cxx_dirs)
    message(FATAL_ERROR "No C++ header directory in the search list of ${ddnsd_musl_gnu_triplet}-g++")
  endif()
  list(TRANSFORM cxx_dirs PREPEND "-isystem ")
  list(JOIN cxx_dirs " " ddnsd_musl_cxx_includes)
  # musl's headers hold no kernel interfaces (linux/seccomp.h, linux/capability.h, asm/):
  # the target's own compiler finds them (linux-libc-dev, or its -cross package), and a
  # directory of links to just those three keeps every glibc header out of sight.
  execute_process(COMMAND ${ddnsd_musl_gnu_triplet}-gcc -M -x c -
                  INPUT_FILE ${CMAKE_CURRENT_LIST_DIR}/kernel-headers.h
                  OUTPUT_VARIABLE deps ERROR_VARIABLE deps RESULT_VARIABLE rc)
  set(ddnsd_kernel_include ${CMAKE_BINARY_DIR}/kernel-include)
  file(MAKE_DIRECTORY ${ddnsd_kernel_include})
  foreach(dir linux asm asm-generic)
    string(REGEX MATCH "[^ \n\\]+/${dir}/types\\.h" header "${deps}")
    if(NOT rc EQUAL 0 OR NOT header)
      message(FATAL_ERROR "No kernel headers (${dir}/) for ${ddnsd_musl_gnu_triplet}-gcc: install linux-libc-dev")
    endif()
    get_filename_component(target ${header} DIRECTORY)
    file(CREATE_LINK ${target} ${ddnsd_kernel_include}/${dir} SYMBOLIC)
  endforeach()
  set(specs ${CMAKE_BINARY_DIR}/musl-static-pie.specs)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/../musl-static-pie.specs.in ${specs} @ONLY)
  set(DDNSD_MUSL_SPECS ${specs} CACHE INTERNAL "The GCC specs file of the static musl build")
endif()
set(CMAKE_C_FLAGS_INIT "-specs=${DDNSD_MUSL_SPECS}")
set(CMAKE_CXX_FLAGS_INIT "-specs=${DDNSD_MUSL_SPECS}")
