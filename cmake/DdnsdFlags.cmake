# Compiler and linker flags for the project's own targets, each probed so that only flags this
# compiler and linker take are used (they differ between targets and distributions).
#
#   ddnsd_flags  warnings and hardening, for everything the project builds (tests too)
#   ddnsd_code   ddnsd_flags plus what the daemon's own code needs to stay small
#   ddnsd_small_executable(TARGET)  link options for the shipped daemon

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# Sets out to the flags of ARGN that this compiler, or this linker, accepts for the target.
function(ddnsd_supported_compile_flags out)
  set(kept)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "DDNSD_CXX_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND kept ${flag})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
function(ddnsd_supported_link_flags out)
  set(kept)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "DDNSD_LD_HAS${flag}" var)
    check_linker_flag(CXX ${flag} ${var})
    if(${var})
      list(APPEND kept ${flag})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Warnings and hardening for our own targets only; a root daemon gets the full set.
add_library(ddnsd_flags INTERFACE)
target_compile_options(ddnsd_flags INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${DDNSD_WERROR}>:-Werror>)
# musl's objects carry no CET marking, so a static musl program is never run with indirect
# branch tracking: there -fcf-protection's landing pads would be dead bytes.
if(DDNSD_MUSL_SPECS)
  ddnsd_supported_compile_flags(hardening -fstack-protector-strong -fstack-clash-protection)
else()
  ddnsd_supported_compile_flags(hardening -fstack-protector-strong -fstack-clash-protection -fcf-protection)
endif()
target_compile_options(ddnsd_flags INTERFACE ${hardening})
# musl's static-pie start-up relocates the program but never makes the RELRO part read-only
# (only a dynamic loader does), so there RELRO would only pad the file to a page boundary.
if(DDNSD_MUSL_SPECS)
  ddnsd_supported_link_flags(hardening -Wl,-z,norelro -Wl,-z,noexecstack)
else()
  ddnsd_supported_link_flags(hardening -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()
target_link_options(ddnsd_flags INTERFACE ${hardening})
# _FORTIFY_SOURCE only when the flags leave it undefined (distributions pass their own level,
# and a second -D is a "redefined" warning) and optimise (it does nothing without).
# The result is cached per set of flags, so changed flags are checked again.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type_upper)
set(CMAKE_REQUIRED_FLAGS "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type_upper}}")
string(MD5 flags_hash "${CMAKE_CXX_COMPILER} ${CMAKE_REQUIRED_FLAGS}")
check_cxx_source_compiles("
#if defined(_FORTIFY_SOURCE) || !defined(__OPTIMIZE__)
#error nothing to add
#endif
int main() { return 0; }" DDNSD_ADD_FORTIFY_${flags_hash})
unset(CMAKE_REQUIRED_FLAGS)
if(DDNSD_ADD_FORTIFY_${flags_hash})
  target_compile_definitions(ddnsd_flags INTERFACE _FORTIFY_SOURCE=2)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

if(DDNSD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_definitions(DDNSD_SANITIZED=1)
endif()

# A daemon that fits a router's flash: the daemon's code throws nothing and asks no type at
# run time, so without exceptions and RTTI nothing in it needs the C++ runtime, and with
# each function and object in a section of its own the linker keeps only what is called.
# The tests link the same objects and keep the full standard library for themselves.
# Unwind tables stay for the sanitizers, whose reports walk the stack.
set(ddnsd_small_flags -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections)
if(NOT DDNSD_SANITIZE)
  list(APPEND ddnsd_small_flags -fno-asynchronous-unwind-tables)
endif()
ddnsd_supported_compile_flags(ddnsd_small_flags ${ddnsd_small_flags})
add_library(ddnsd_code INTERFACE)
target_link_libraries(ddnsd_code INTERFACE ddnsd_flags)
target_compile_options(ddnsd_code INTERFACE ${ddnsd_small_flags})
# Optimised for size wherever the build optimises (a packager's -O2 included): one exchange
# every 40 seconds asks nothing of speed, and -Os keeps the daemon within its pages. A
# debugging build keeps its -O0.
target_compile_options(ddnsd_code INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Os>)
# The static musl builds look names up themselves: musl's resolver, with the stdio and the
# allocator it brings, would be a third of the daemon. Elsewhere the C library's (NSS on
# glibc) stays, and the linker drops the daemon's own; its sources are in every build, so the
# tests check them. Every build keeps local time itself (clock/): the C libraries keep a zone
# they loaded while its file's inode and time, or TZ, stay the same.
if(DDNSD_MUSL_SPECS OR DDNSD_OWN_LOOKUP)
  target_compile_definitions(ddnsd_code INTERFACE DDNSD_OWN_LOOKUP=1)
endif()

# The C++ runtime stays on the link line, static, only for builds whose library headers call
# into it (-O0 keeps checked accessors out of line, _GLIBCXX_ASSERTIONS adds a failure hook):
# an optimised build takes nothing from it, which the DaemonBinary test checks, and a shared
# runtime would be mapped into the daemon either way. --as-needed keeps libraries the driver
# adds (libm) out of the daemon's dependencies. (The sanitizers want the shared runtime.)
# The fully static musl builds have no shared library to page in: one read-only and
# executable load segment instead of three saves the padding between them.
if(NOT DDNSD_SANITIZE)
  ddnsd_supported_link_flags(ddnsd_small_link -Wl,--gc-sections -Wl,--as-needed)
endif()
if(DDNSD_MUSL_SPECS)
  # No build-id note either: nothing installs these files beside debug symbols to match.
  ddnsd_supported_link_flags(ddnsd_packed_link -Wl,-z,noseparate-code -Wl,--build-id=none)
  # The static builds are the size-bound ones: optimised across files, the small helpers
  # are inlined where they are called once and dropped, and the rest shared.
  include(CheckIPOSupported)
  # (32-bit ARM's check fails: its test program needs the unwinder, which these links leave out.)
  check_ipo_supported(RESULT ddnsd_ipo OUTPUT ddnsd_ipo_why LANGUAGES CXX)
  if(ddnsd_ipo)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  else()
    message(STATUS "No link-time optimisation for this target: its check failed")
  endif()
endif()
function(ddnsd_small_executable target)
  target_link_libraries(${target} PRIVATE ddnsd_code)
  if(NOT DDNSD_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc ${ddnsd_small_link})
  endif()
  target_link_options(${target} PRIVATE ${ddnsd_packed_link})
endfunction()
