# Warnings and sanitizers shared by every target of the project.
add_library(pulx_flags INTERFACE)
target_compile_options(pulx_flags INTERFACE -Wall -Wextra -Werror)
# Clang checks the lock rules written on the locks and the data they guard
# (platform/thread_annotations.h); -Werror makes a broken rule a build error.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(pulx_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety>)
endif()

# 32-bit Linux programs take 64-bit file offsets, sizes and inode numbers:
# records past 2 GB, and directory listings of a file system whose offsets
# need 64 bits (ext4 seen through qemu-i386, where readdir fails with
# EOVERFLOW). The library's interface has no such type.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

if(PULX_SANITIZE STREQUAL "address")
  set(_pulx_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(PULX_SANITIZE STREQUAL "thread")
  set(_pulx_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT PULX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PULX_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(PULX_FUZZ)
  # Coverage for libFuzzer in every object; the fuzz targets link the runtime.
  list(APPEND _pulx_san -fsanitize=fuzzer-no-link)
endif()
if(_pulx_san)
  add_compile_options(${_pulx_san})
  add_link_options(${_pulx_san})
endif()

# Per-system backend files carry a suffix; pick the ones for this system.
function(pulx_filter_backends out)
  set(result)
  foreach(f ${ARGN})
    get_filename_component(name ${f} NAME_WE)
    if(name MATCHES "_win32$")
      if(WIN32)
        list(APPEND result ${f})
      endif()
    elseif(name MATCHES "_darwin$")
      if(APPLE OR PULX_DARWIN_VARIANT)
        list(APPEND result ${f})
      endif()
    elseif(name MATCHES "_linux$")
      if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT PULX_DARWIN_VARIANT)
        list(APPEND result ${f})
      endif()
    elseif(name MATCHES "_posix$")
      if(UNIX)
        list(APPEND result ${f})
      endif()
    else()
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The Windows DLL carries subsystems 1 to 6 and, of the WFDB toolkit, the
# header and signal readers that the MIT loader uses: it leaves out the
# firmware update, the EDF and noise-test loaders, the annotation reader, the
# converters, the noise stress test and the amplitude measurement. Applies to
# sources and to their tests (test_<module>.cpp).
set(PULX_WIN32_LEFT_OUT flash flash_update edf toolkit_edf noise_test aha2mit annotation edf2mit nst sigamp)
function(pulx_filter_deliverable out)
  set(result)
  foreach(f ${ARGN})
    get_filename_component(name ${f} NAME_WE)
    string(REGEX REPLACE "^test_" "" module ${name})
    # test_MODULE_more.cpp tests MODULE too.
    string(REGEX REPLACE "_.*$" "" stem ${module})
    if(WIN32 AND (module IN_LIST PULX_WIN32_LEFT_OUT OR stem IN_LIST PULX_WIN32_LEFT_OUT))
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Registers the tests of a GoogleTest program with CTest (TEST_PREFIX prefix,
# LABELS label, then the further gtest_discover_tests arguments). The tests
# that dev_ports names (a GoogleTest filter; empty: none) use the real
# /dev/ttyACM<N> paths, where any other such test may put or look for a
# simulator: they hold the lock pulx_dev_ports, as do the Python and example
# tests that do the same.
# A test that GoogleTest skipped (GTEST_SKIP) counts as skipped, not passed.
set(PULX_GTEST_SKIPPED "\\[  SKIPPED \\]")
function(pulx_discover_tests target prefix label dev_ports)
  if(dev_ports STREQUAL "")
    gtest_discover_tests(${target} TEST_PREFIX "${prefix}"
      PROPERTIES LABELS ${label} SKIP_REGULAR_EXPRESSION "${PULX_GTEST_SKIPPED}" ${ARGN})
    return()
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}" TEST_FILTER "-${dev_ports}"
    PROPERTIES LABELS ${label} SKIP_REGULAR_EXPRESSION "${PULX_GTEST_SKIPPED}" ${ARGN})
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}" TEST_FILTER "${dev_ports}"
    PROPERTIES LABELS ${label} RESOURCE_LOCK pulx_dev_ports SKIP_REGULAR_EXPRESSION "${PULX_GTEST_SKIPPED}" ${ARGN})
endfunction()
