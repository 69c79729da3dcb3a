# Writes the gzipped manual page of a program from its --help text with
# help2man. For a program with subcommands (pulx) each subcommand's own
# --help text follows as a COMMANDS section, so the page is the whole
# reference; SEE_ALSO names the related pages.
# usage: cmake -DHELP2MAN=... -DPROGRAM=... -DNAME="short description"
#              -DVERSION=... -DOUTPUT=DIR/prog.1.gz [-DSUBCOMMANDS=ON]
#              [-DSEE_ALSO="pulx-sim (1)"]
#              [-DBUILD_RECORDS=SRC/tests/data/wfdb -DINSTALLED_RECORDS=/usr/share/pulx]
#              -P man_page.cmake
# The page describes the installed program: where the help text of the build
# tree's program names a record of BUILD_RECORDS, the page names the one in
# INSTALLED_RECORDS.
foreach(_var HELP2MAN PROGRAM NAME VERSION OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "man_page.cmake: ${_var} not given")
  endif()
endforeach()
string(REGEX REPLACE "\\.gz$" "" _page "${OUTPUT}")
set(_include "${_page}.h2m")
get_filename_component(_program_name "${PROGRAM}" NAME)

# Help text as no-fill roff: backslashes escaped, minus signs as such (options
# copied from the page work), no line read as a request.
function(pulx_roff_block TEXT OUT)
  string(REPLACE "\\" "\\e" TEXT "${TEXT}")
  string(REPLACE "-" "\\-" TEXT "${TEXT}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" TEXT "${TEXT}")
  set(${OUT} ".nf\n${TEXT}\n.fi\n" PARENT_SCOPE)
endfunction()

set(_text "")
if(SUBCOMMANDS)
  execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE _help RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed: ${_rc}")
  endif()
  # The subcommand list: indented names under "Subcommands:" up to a blank line.
  string(REGEX MATCH "\nSubcommands:\n(  [^\n]*\n)+" _list "${_help}")
  string(REGEX MATCHALL "\n  [a-z0-9-]+" _names "${_list}")
  if(NOT _names)
    message(FATAL_ERROR "${PROGRAM} --help lists no subcommands")
  endif()
  string(APPEND _text "[COMMANDS]\n")
  foreach(_name IN LISTS _names)
    string(STRIP "${_name}" _name)
    execute_process(COMMAND "${PROGRAM}" ${_name} --help OUTPUT_VARIABLE _sub RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${_name} --help failed: ${_rc}")
    endif()
    string(STRIP "${_sub}" _sub)
    if(BUILD_RECORDS AND INSTALLED_RECORDS)
      string(REPLACE "${BUILD_RECORDS}" "${INSTALLED_RECORDS}" _sub "${_sub}")
    endif()
    pulx_roff_block("${_sub}" _block)
    string(APPEND _text ".SS \"${_program_name} ${_name}\"\n${_block}")
  endforeach()
endif()
if(SEE_ALSO)
  string(APPEND _text "[SEE ALSO]\n.BR ${SEE_ALSO}\n")
endif()
file(WRITE "${_include}" "${_text}")

# help2man reads the synopsis from a line beginning "Usage:"; pulx-sim writes
# "usage:". It runs the program through a wrapper of the same name that
# capitalises the word.
set(_wrapper_dir "${_page}.bin")
file(MAKE_DIRECTORY "${_wrapper_dir}")
set(_records "")
if(BUILD_RECORDS AND INSTALLED_RECORDS)
  set(_records "; s|${BUILD_RECORDS}|${INSTALLED_RECORDS}|g")
endif()
file(WRITE "${_wrapper_dir}/${_program_name}"
  "#!/bin/sh\n\"${PROGRAM}\" \"$@\" 2>&1 | sed 's/^usage:/Usage:/${_records}'\n")
file(CHMOD "${_wrapper_dir}/${_program_name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND "${HELP2MAN}" --no-info "--version-string=${_program_name} ${VERSION}"
                        "--name=${NAME}" "--include=${_include}" "--output=${_page}"
                        "${_wrapper_dir}/${_program_name}"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "help2man ${PROGRAM} failed: ${_rc}")
endif()
# -n: no name or time stamp in the gzip header, so the page is the same at
# every build.
execute_process(COMMAND gzip -9nf "${_page}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "gzip ${_page} failed: ${_rc}")
endif()
