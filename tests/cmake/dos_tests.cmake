# KANAWARP.COM run in DOSBox and, with KANAWARP_DOSBOX_X, in DOSBox-X, with
# the program's texts expected in CR LF. Wanted when KANAWARP_DOS_COM names
# the .COM made with cmake/msdos-i386.cmake; RUNNER.COM, made beside it,
# runs each case.
get_filename_component(dos_build_folder ${KANAWARP_DOS_COM} DIRECTORY)
set(dos_programs
  "KANAWARP_DOS_COM=${KANAWARP_DOS_COM}"
  "KANAWARP_DOS_RUNNER=${dos_build_folder}/RUNNER.COM"
  "KANAWARP_DOS_STAMP=${dos_build_folder}/STAMP.COM")

add_executable(kanawarp_dos_tests dos/dos_end_to_end_test.cpp)
target_link_libraries(kanawarp_dos_tests PRIVATE kanawarp_test_support
                      GTest::gtest_main)

# DOSBox is needed unless only the DOSBox-X tests are asked for.
if(KANAWARP_DOSBOX_X)
  find_program(KANAWARP_DOSBOX dosbox)
else()
  find_program(KANAWARP_DOSBOX dosbox REQUIRED)
endif()

# One test for ctest: the cases share one DOSBox session.
if(KANAWARP_DOSBOX)
  add_test(NAME dos.end_to_end COMMAND kanawarp_dos_tests)
  set_tests_properties(dos.end_to_end PROPERTIES
    LABELS dos
    TIMEOUT 180
    ENVIRONMENT "${dos_programs};KANAWARP_DOSBOX=${KANAWARP_DOSBOX}")
endif()

# Code that an 8086 runs: KANAWARP.COM's start-up up to the end of its
# processor test, and RUNNER86.COM whole. The check is shown to catch the
# 32-bit code that follows the test.
find_program(KANAWARP_OBJDUMP objdump REQUIRED)
foreach(check IN ITEMS
        "start_up_is_8086_code:KANAWARP:kanawarp_dos_processor_checked:OFF"
        "runner86_is_8086_code:RUNNER86:kanawarp_runner86_code_end:OFF"
        "8086_check_finds_32_bit_code:KANAWARP:main:ON")
  string(REPLACE ":" ";" check ${check})
  list(GET check 0 name)
  list(GET check 1 program)
  list(GET check 2 last)
  list(GET check 3 expect_faults)
  add_test(NAME dos.${name}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KANAWARP_OBJDUMP}
            -DCOM=${dos_build_folder}/${program}.COM
            -DMAP=${dos_build_folder}/${program}.map -DFIRST=_start
            -DLAST=${last} -DEXPECT_FAULTS=${expect_faults}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/dos_8086_code.cmake)
  set_tests_properties(dos.${name} PROPERTIES LABELS dos)
endforeach()

# The critical-error handler answers Fail: MOV AL, 3 and IRET, nothing
# else. No emulator calls INT 24h; the made-up DOS plays the answer
# (tests/dos/dos_platform_test.cpp).
add_test(NAME dos.critical_error_answer_is_fail
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KANAWARP_OBJDUMP}
          -DCOM=${dos_build_folder}/KANAWARP.COM
          -DMAP=${dos_build_folder}/KANAWARP.map
          -DFIRST=kanawarp_dos_on_critical_error
          -DLAST=kanawarp_dos_critical_error_end "-DEXPECT_BYTES=b0 03 cf"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/dos_8086_code.cmake)
set_tests_properties(dos.critical_error_answer_is_fail PROPERTIES LABELS dos)

if(KANAWARP_DOSBOX_X)
  include(cmake/dosbox_x_tests.cmake)
endif()
