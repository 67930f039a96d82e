# KANAWARP.COM run in DOSBox and, with KANAWARP_DOSBOX_X, in DOSBox-X, with
# the program's texts expected in CR LF. Wanted when KANAWARP_DOS_COM names
# the .COM made with cmake/msdos-i386.cmake; RUNNER.COM, made beside it,
# runs each case.
get_filename_component(dos_build_folder ${KANAWARP_DOS_COM} DIRECTORY)
set(dos_programs
  "KANAWARP_DOS_COM=${KANAWARP_DOS_COM}"
  "KANAWARP_DOS_RUNNER=${dos_build_folder}/RUNNER.COM")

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

if(KANAWARP_DOSBOX_X)
  include(dosbox_x_tests.cmake)
endif()
