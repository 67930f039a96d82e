# Runs the demo on a terminal, in a UTF-8 locale and in the C locale, and
# checks that it shows the program's texts readable in UTF-8 both times.
# Where no pseudo-terminal can be made, it says so and is skipped.
# Usage: cmake -DSCRIPT=path-of-script -DDEMO=tools/demo.sh -DBUILD_DIR=...
#        -P this
if(NOT SCRIPT OR NOT EXISTS "${SCRIPT}")
  message(FATAL_ERROR
    "script is needed to run the demo on a terminal (apt-get install bsdutils)")
endif()

foreach(locale IN ITEMS C.UTF-8 C)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LC_ALL --unset=LC_CTYPE
            LANG=${locale} "${SCRIPT}" -qec "sh '${DEMO}' '${BUILD_DIR}'"
            /dev/null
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
      "the demo under LANG=${locale} ended with ${status}:\n${output}${errors}")
  endif()
  string(FIND "${output}" "MYDICT.DIC をチチンプイプイしました。" found)
  if(found EQUAL -1)
    message(FATAL_ERROR
      "the demo under LANG=${locale} shows no readable completion message:\n${output}")
  endif()
endforeach()
