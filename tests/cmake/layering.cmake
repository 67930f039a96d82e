# The folders stack, and every include of the program's own headers points
# down the stack or stays in its own folder:
#   app/ -> path_checks/, dictionary/, backup/ -> text/ -> platform/
# The stages in the middle do not include one another.
# Usage: cmake -DSOURCE_DIR=... -P layering.cmake
set(level_app 3)
set(level_path_checks 2)
set(level_dictionary 2)
set(level_backup 2)
set(level_text 1)
set(level_platform 0)

set(faults "")
foreach(folder IN ITEMS app path_checks dictionary backup text platform)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE ".*\"([a-z_]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder)
        continue()
      endif()
      if(NOT DEFINED level_${target})
        list(APPEND faults "${source}: includes ${target}/, no layer of the program")
      elseif(NOT level_${target} LESS level_${folder})
        list(APPEND faults "${source}: ${folder}/ includes ${target}/, which is not below it")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" report)
  message(FATAL_ERROR "includes that break the layering:\n${report}")
endif()
