# Fails when a file of a lower layer includes a header of a higher one. The
# layers, lowest first; folders of one layer do not include each other:
#   platform < device, wfdb, atlas < protocol < engine < loaders < interface
#   < sim < tools
# A file's layer is its folder under src/ (src/<folder>/...), or sim/ and
# tools/ at the top; an include's layer is the first part of its quoted path
# ("engine/dac.h"). Includes without a folder stay inside their own.
#
# usage: cmake -DROOT=<project root> -P cmake/check_layers.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the project root) is not set")
endif()

set(_rank_platform 0)
set(_rank_device 1)
set(_rank_wfdb 1)
set(_rank_atlas 1)
set(_rank_protocol 2)
set(_rank_engine 3)
set(_rank_loaders 4)
set(_rank_interface 5)
set(_rank_sim 6)
set(_rank_tools 7)

file(GLOB_RECURSE _files RELATIVE ${ROOT}
  ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/sim/*.h ${ROOT}/sim/*.cpp
  ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp)
set(_faults 0)
foreach(f ${_files})
  if(f MATCHES "^src/([a-z_]+)/")
    set(_layer ${CMAKE_MATCH_1})
  elseif(f MATCHES "^(sim|tools)/")
    set(_layer ${CMAKE_MATCH_1})
  else()
    continue()
  endif()
  if(NOT DEFINED _rank_${_layer})
    message(SEND_ERROR "${f}: folder '${_layer}' has no layer in cmake/check_layers.cmake")
    math(EXPR _faults "${_faults} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" _target "${line}")
    if(_target STREQUAL _layer)
      continue()
    endif()
    if(NOT DEFINED _rank_${_target})
      # Not a folder of the layers (a tool's own subfolder and the like).
      continue()
    endif()
    if(NOT _rank_${_target} LESS _rank_${_layer})
      message(SEND_ERROR "${f} (${_layer}) includes ${_target}/: a layer includes only lower ones")
      math(EXPR _faults "${_faults} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH _files _count)
if(_faults GREATER 0)
  message(FATAL_ERROR "${_faults} include(s) against the layers, in ${_count} files")
endif()

# The simulator and the tools use the library through its functions: they
# name none of the engine's process-wide variables (those its headers declare
# extern) and take neither the engine's lock nor the API lock. A load, a
# scale or a switch that no exported function offers is an internal call of
# src/interface (interface/toolkit.h).
set(_engine_globals g_CriticalSection g_APICriticalSection ApiLock)
file(GLOB _engine_headers ${ROOT}/src/engine/*.h)
foreach(h ${_engine_headers})
  file(STRINGS ${h} _externs REGEX "^extern [^(]*[ *]g_[A-Za-z0-9_]+")
  foreach(line ${_externs})
    string(REGEX REPLACE "^extern [^(]*[ *](g_[A-Za-z0-9_]+).*" "\\1" _name "${line}")
    list(APPEND _engine_globals ${_name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _engine_globals)
set(_writers 0)
foreach(f ${_files})
  if(NOT f MATCHES "^(sim|tools)/")
    continue()
  endif()
  file(READ ${ROOT}/${f} _text)
  foreach(name ${_engine_globals})
    if(_text MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
      message(SEND_ERROR "${f} names the engine's ${name}: code outside src/ uses the library through its functions")
      math(EXPR _writers "${_writers} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH _engine_globals _global_count)
if(_writers GREATER 0)
  message(FATAL_ERROR "${_writers} use(s) of the engine's state outside the library")
endif()
message(STATUS "layers: ${_count} files, every include goes down; the tools and the simulator name none of "
  "the engine's ${_global_count} variables and locks")
