# Lints the manual page with one formatter and fails on any word it says.
# Usage: cmake -DLINTER=groff|mandoc -DPROGRAM=path -DPAGE=path -P this
if(NOT PROGRAM OR NOT EXISTS "${PROGRAM}")
  if(LINTER STREQUAL "groff")
    set(package groff-base)
  else()
    set(package ${LINTER})
  endif()
  message(FATAL_ERROR
    "${LINTER} is needed to check the manual page (apt-get install ${package})")
endif()

if(LINTER STREQUAL "groff")
  # What man runs on a UTF-8 terminal, with every warning on. Some warnings
  # (a line that cannot be broken) come only while formatting, so the output
  # is made and thrown away rather than suppressed with -z.
  set(command "${PROGRAM}" -man -K utf8 -Tutf8 -ww -t "${PAGE}")
elseif(LINTER STREQUAL "mandoc")
  set(command "${PROGRAM}" -T lint -W style "${PAGE}")
else()
  message(FATAL_ERROR "unknown linter ${LINTER}")
endif()

execute_process(COMMAND ${command}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE messages)
if(LINTER STREQUAL "mandoc")
  string(APPEND messages "${output}")
endif()
if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
  message(FATAL_ERROR "${LINTER} on ${PAGE} (status ${status}):\n${messages}")
endif()
