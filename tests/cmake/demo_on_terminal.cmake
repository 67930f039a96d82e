# Runs the demo on a terminal (or, with -DPIPE=ON, with its output through
# a plain pipe, as in a CI log), in a UTF-8 locale and in the C locale, and
# checks that it shows the program's texts readable in UTF-8 each time.
# Where no pseudo-terminal can be made, the run on a terminal says so and
# is skipped.
# Usage: cmake -DSCRIPT=path-of-script -DDEMO=tools/demo.sh -DBUILD_DIR=...
#        [-DPIPE=ON] -P this
if(PIPE)
  set(how "through a pipe")
elseif(NOT SCRIPT OR NOT EXISTS "${SCRIPT}")
  message(FATAL_ERROR
    "script is needed to run the demo on a terminal (apt-get install bsdutils)")
else()
  set(how "on a terminal")
endif()

foreach(locale IN ITEMS C.UTF-8 C)
  if(PIPE)
    set(demo sh "${DEMO}" "${BUILD_DIR}")
  else()
    set(demo "${SCRIPT}" -qec "sh '${DEMO}' '${BUILD_DIR}'" /dev/null)
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LC_ALL --unset=LC_CTYPE
            LANG=${locale} ${demo}
    INPUT_FILE /dev/null
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  # Where the system can make no pseudo-terminal (no /dev/pts, as in a bare
  # chroot), the test is skipped with the reason; ctest takes the line
  # below as the skip (SKIP_REGULAR_EXPRESSION). Any other failure fails.
  if(NOT status EQUAL 0 AND errors MATCHES
     "failed to create pseudo-terminal: (No such device|No such file or directory)")
    message("Skipped: no pseudo-terminal can be made here (script: "
            "${CMAKE_MATCH_1}); the demo's test needs one (/dev/pts mounted)")
    return()
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR
      "the demo ${how} under LANG=${locale} ended with ${status}:\n${output}${errors}")
  endif()
  # Through a pipe, standard error stays apart.
  string(FIND "${output}${errors}" "MYDICT.DIC をチチンプイプイしました。"
         found)
  if(found EQUAL -1)
    message(FATAL_ERROR
      "the demo ${how} under LANG=${locale} shows no readable completion message:\n${output}${errors}")
  endif()
endforeach()
