# Read by cpack before it makes a package. Every time stamp in the package is
# the last commit's, unless the caller has set SOURCE_DATE_EPOCH, so that two
# builds of one tree give the same bytes. A tree without its git history
# gets the time of the build.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_KANAWARP_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE last_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(git_status EQUAL 0 AND last_commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${last_commit_time}")
  endif()
endif()
