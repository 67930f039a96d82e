# Runs the demo on a terminal, in a UTF-8 locale and in the C locale, and
# checks that it shows the program's texts readable in UTF-8 both times.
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
  if(NOT status EQUAL 0)
    message(FATAL_ERROR
      "the demo under LANG=${locale} ended with ${status}:\n${output}${errors}")
  endif()
  string(FIND "${output}" "ATOK8YOU.DIC をチチンプイプイしました。" found)
  if(found EQUAL -1)
    message(FATAL_ERROR
      "the demo under LANG=${locale} shows no readable completion message:\n${output}")
  endif()
endforeach()
