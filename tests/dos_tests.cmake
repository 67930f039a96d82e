# KANAWARP.COM run in DOSBox, with the program's texts expected in CR LF.
# Wanted when KANAWARP_DOS_COM names the .COM made with
# cmake/msdos-i386.cmake; RUNNER.COM, made beside it, runs each case.
find_program(KANAWARP_DOSBOX dosbox REQUIRED)
get_filename_component(dos_build_folder ${KANAWARP_DOS_COM} DIRECTORY)

add_executable(kanawarp_dos_tests dos/dos_end_to_end_test.cpp)
target_link_libraries(kanawarp_dos_tests PRIVATE kanawarp_test_support
                      GTest::gtest_main)

# One test for ctest: the cases share one DOSBox session.
add_test(NAME dos.end_to_end COMMAND kanawarp_dos_tests)
set_tests_properties(dos.end_to_end PROPERTIES
  LABELS dos
  TIMEOUT 180
  ENVIRONMENT "KANAWARP_DOS_COM=${KANAWARP_DOS_COM};KANAWARP_DOS_RUNNER=${dos_build_folder}/RUNNER.COM;KANAWARP_DOSBOX=${KANAWARP_DOSBOX}")
