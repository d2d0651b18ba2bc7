# Checks the daemon as it would ship: its stripped size within a limit, only the C library
# among its shared libraries, and no part of the C++ runtime (exceptions, RTTI, allocation
# operators) taken into it from the static archive.
#   cmake -DDAEMON=path -DSTRIP=strip -DNM=nm -DREADELF=readelf -DMAX_STRIPPED_BYTES=N
#         [-DDOC_SIZES=tests/system/doc-sizes -DDOC_SIZE_ROW=NAME] -P daemon_binary_check.cmake
# MAX_STRIPPED_BYTES=0 reports the size without a limit.
foreach(var IN ITEMS DAEMON STRIP NM READELF MAX_STRIPPED_BYTES)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "daemon_binary_check: ${var} is not set")
  endif()
endforeach()
set(failures "")

# --- stripped size ----------------------------------------------------------------
get_filename_component(name "${DAEMON}" NAME)
set(stripped "${CMAKE_CURRENT_BINARY_DIR}/${name}.stripped-check")
execute_process(COMMAND "${STRIP}" --strip-all -o "${stripped}" "${DAEMON}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "daemon_binary_check: ${STRIP} failed on ${DAEMON}")
endif()
file(SIZE "${stripped}" size)
file(REMOVE "${stripped}")
if(MAX_STRIPPED_BYTES GREATER 0)
  message(STATUS "stripped ddnsd: ${size} bytes (limit ${MAX_STRIPPED_BYTES})")
  if(size GREATER MAX_STRIPPED_BYTES)
    list(APPEND failures "the stripped daemon is ${size} bytes, over the limit of ${MAX_STRIPPED_BYTES}")
  endif()
else()
  message(STATUS "stripped ddnsd: ${size} bytes (no limit for this processor)")
endif()
# The size the documentation gives for this file (DOC_SIZE_ROW of its table), where it gives one.
if(DEFINED DOC_SIZES AND NOT "${DOC_SIZE_ROW}" STREQUAL "")
  execute_process(COMMAND "${DOC_SIZES}" "${DOC_SIZE_ROW}" "${size}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE doc_out ERROR_VARIABLE doc_out)
  string(STRIP "${doc_out}" doc_out)
  message(STATUS "${doc_out}")
  if(NOT rc EQUAL 0)
    list(APPEND failures "${doc_out}")
  endif()
endif()

# --- shared libraries: the C library alone (its loader may be named too: ld-linux-*.so.*, ld.so.1)
execute_process(COMMAND "${READELF}" -d "${DAEMON}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "daemon_binary_check: ${READELF} -d failed on ${DAEMON}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" needed_lines "${dynamic}")
set(needed "")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]*)\\]" "\\1" lib "${line}")
  list(APPEND needed "${lib}")
  if(NOT lib MATCHES "^(libc\\.so\\.[0-9.]+|ld[-.].*so.*)$")
    list(APPEND failures "the daemon needs ${lib} (only the C library is expected)")
  endif()
endforeach()
message(STATUS "shared libraries needed: ${needed}")
if(NOT needed MATCHES "libc\\.so")
  list(APPEND failures "no C library among the daemon's shared libraries (readelf saw: ${needed})")
endif()

# --- the C++ runtime, taken in statically ----------------------------------------------
# Names the runtime defines and no header-only template does: exception handling and
# unwinding, type information, the throw helpers, the allocation operators.
execute_process(COMMAND "${NM}" --defined-only "${DAEMON}" OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR symbols STREQUAL "")
  list(APPEND failures "the daemon has no symbol table to check for the C++ runtime (${nm_errors})")
endif()
string(REGEX MATCHALL "[^\n]*[ \t](__cxa_[a-z_]*|__gxx_personality[a-z0-9_]*|_Unwind_[A-Za-z_]*|_ZT[IS][A-Za-z0-9_]*|_ZN10__cxxabiv1[A-Za-z0-9_]*|_ZN9__gnu_cxx[A-Za-z0-9_]*|_ZSt[0-9]+__throw_[a-z_]*|_ZSt[0-9]+__glibcxx_assert_fail[A-Za-z0-9_]*|_ZSt9terminatev|_Znw[a-zA-Z0-9_]*|_Zna[a-zA-Z0-9_]*|_Zdl[a-zA-Z0-9_]*|_Zda[a-zA-Z0-9_]*)\n" runtime "${symbols}\n")
list(LENGTH runtime count)
if(count GREATER 0)
  list(SUBLIST runtime 0 5 shown)
  list(TRANSFORM shown REPLACE ".*[ \t]([^ \t\n]+)\n$" "\\1")
  list(JOIN shown " " shown)
  list(APPEND failures "the daemon holds ${count} symbols of the C++ runtime, among them ${shown}")
else()
  message(STATUS "no symbol of the C++ runtime in the daemon")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "daemon_binary_check:\n  ${text}")
endif()
