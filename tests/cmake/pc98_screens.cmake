# Runs tools/pc98_screens.sh and checks what it wrote: two PNG files of
# 640 x 400 pixels, the PC-98's screen. What the pixels show is looked at
# by a person, not here.
#   cmake -DTOOL=... -DBUILD=... -DDOS_BUILD=... -DOUT=... -P pc98_screens.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${TOOL} ${BUILD} ${DOS_BUILD} ${OUT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} ended with ${status}")
endif()

foreach(name IN ITEMS pc98-patch pc98-usage)
  set(picture ${OUT}/${name}.png)
  if(NOT EXISTS ${picture})
    message(FATAL_ERROR "${picture} was not written")
  endif()
  # The signature, then the header chunk: its length, "IHDR", the width
  # and the height, each in 4 bytes, most significant first.
  file(READ ${picture} head LIMIT 24 HEX)
  set(expected "89504e470d0a1a0a0000000d49484452")
  string(APPEND expected "00000280" "00000190")
  if(NOT head STREQUAL expected)
    message(FATAL_ERROR "${picture} is not a PNG of 640 x 400: ${head}")
  endif()
endforeach()
