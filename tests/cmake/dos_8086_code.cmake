# Checks that the code of a .COM file from the symbol FIRST up to the symbol
# LAST (their addresses from the link map MAP) holds only instructions an
# 8086 runs as meant: it is disassembled as 8086 code, and an instruction
# of a later processor fails the check, its prefixes and 32-bit registers
# included. With EXPECT_FAULTS, the range must hold such code instead, to
# show that the check finds it. With EXPECT_BYTES ("b0 03 cf"), the range
# must hold those bytes and no other.
# Usage: cmake -DOBJDUMP=... -DCOM=... -DMAP=... -DFIRST=... -DLAST=...
#              [-DEXPECT_FAULTS=ON] [-DEXPECT_BYTES=...]
#              -P dos_8086_code.cmake

function(symbol_address name out)
  file(STRINGS ${MAP} lines REGEX "^ +0x[0-9a-f]+ +${name}$")
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${MAP}: ${count} definitions of ${name}")
  endif()
  string(REGEX REPLACE "^ +(0x[0-9a-f]+) .*" "\\1" address "${lines}")
  set(${out} ${address} PARENT_SCOPE)
endfunction()

symbol_address(${FIRST} first)
symbol_address(${LAST} last)
# The file is loaded at offset 0x100.
execute_process(
  COMMAND ${OBJDUMP} -D -b binary -m i8086 --adjust-vma=0x100
          --start-address=${first} --stop-address=${last} ${COM}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${COM}")
endif()

# First bytes that are no 8086 instruction, or mean another on an 8086:
# 0F (two-byte opcodes from the 80286 on; POP CS on an 8086), 60 to 6F
# (PUSHA, BOUND, PUSH and IMUL with an immediate, INS, OUTS from the
# 80186; the FS and GS, operand-size and address-size prefixes of the
# 80386), C0 and C1 (shifts by an immediate), C8 and C9 (ENTER, LEAVE),
# F1 (ICEBP). Segment, lock and repeat prefixes are the 8086's own.
set(later_opcodes "0f|6[0-9a-f]|c[0189]|f1")
set(own_prefixes "26|2e|36|3e|f0|f2|f3")
set(faults "")
set(count 0)
set(all_bytes "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # "     15a:	8c c8                	mov    %cs,%ax"; a line with no
  # instruction after the bytes carries on the line above.
  if(NOT line MATCHES "^ *([0-9a-f]+):\t([0-9a-f ]+)\t(.+)$")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  string(STRIP "${CMAKE_MATCH_2}" bytes)
  set(text "${CMAKE_MATCH_3}")
  string(APPEND all_bytes " ${bytes}")
  string(REGEX MATCH "^(((${own_prefixes}) )*)([0-9a-f][0-9a-f])" opcode
         "${bytes}")
  set(opcode "${CMAKE_MATCH_4}")
  if(opcode MATCHES "^(${later_opcodes})$"
     OR text MATCHES "%e[a-z][a-z]|%[fg]s|%[cdt]r|\\(bad\\)")
    list(APPEND faults "${line}")
  endif()
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no code from ${FIRST} (${first}) to ${LAST} (${last})")
endif()
string(STRIP "${all_bytes}" all_bytes)
if(DEFINED EXPECT_BYTES AND NOT all_bytes STREQUAL EXPECT_BYTES)
  message(FATAL_ERROR "${COM}, from ${FIRST} to ${LAST}: the bytes "
                      "${all_bytes}, not ${EXPECT_BYTES}:\n${listing}")
endif()
if(EXPECT_FAULTS)
  if(NOT faults)
    message(FATAL_ERROR "no instruction of a later processor found from "
                        "${FIRST} to ${LAST} in ${COM}")
  endif()
  list(LENGTH faults fault_count)
  message(STATUS "found, as expected, ${fault_count} instructions of a later "
                 "processor from ${FIRST} to ${LAST}")
elseif(faults)
  list(JOIN faults "\n" report)
  message(FATAL_ERROR "${COM}, from ${FIRST} to ${LAST}: instructions an "
                      "8086 cannot run:\n${report}")
else()
  message(STATUS "${count} instructions, all of them 8086 code")
endif()
