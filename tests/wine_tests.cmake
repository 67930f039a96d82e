# The end-to-end tests once more, against kanawarp.exe under Wine, with the
# program's texts expected in CR LF. Wanted when KANAWARP_WINDOWS_EXE names
# the .exe made with cmake/mingw-w64-x86_64.cmake.
find_program(KANAWARP_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
find_program(KANAWARP_WINESERVER NAMES wineserver64 wineserver
             PATHS /usr/lib/wine REQUIRED)
find_program(KANAWARP_LOCALEDEF localedef REQUIRED)
find_program(KANAWARP_MINGW_CXX x86_64-w64-mingw32-g++)

# A Windows program run beside kanawarp.exe, for what only another Windows
# process can do to it (a console event, a byte-range lock). Without the
# cross compiler the tests that need it skip.
set(windows_helper "")
if(KANAWARP_MINGW_CXX)
  set(windows_helper ${CMAKE_CURRENT_BINARY_DIR}/windows_test_helper.exe)
  set(windows_helper_source ${CMAKE_CURRENT_SOURCE_DIR}/windows_test_helper.cpp)
  add_custom_command(OUTPUT ${windows_helper}
    COMMAND ${KANAWARP_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -static
            -o ${windows_helper} ${windows_helper_source}
    DEPENDS ${windows_helper_source} VERBATIM)
  add_custom_target(kanawarp_windows_test_helper DEPENDS ${windows_helper})
  add_dependencies(kanawarp_end_to_end_tests kanawarp_windows_test_helper)
endif()

# Remade for every run of the tests, removed after it.
set(wine_folder ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(wine_script ${CMAKE_CURRENT_SOURCE_DIR}/wine_prefix.sh)

add_test(NAME wine.prefix.setup
         COMMAND sh ${wine_script} setup ${wine_folder} ${KANAWARP_WINE}
                 ${KANAWARP_WINESERVER})
add_test(NAME wine.prefix.remove
         COMMAND sh ${wine_script} remove ${wine_folder}
                 ${KANAWARP_WINESERVER})
set_tests_properties(wine.prefix.setup PROPERTIES FIXTURES_SETUP wine
                     LABELS wine)
set_tests_properties(wine.prefix.remove PROPERTIES FIXTURES_CLEANUP wine
                     LABELS wine)

add_test(NAME wine.end_to_end COMMAND kanawarp_end_to_end_tests)
set_tests_properties(wine.end_to_end PROPERTIES
  FIXTURES_REQUIRED wine
  LABELS wine
  ENVIRONMENT "KANAWARP_PROGRAM=${KANAWARP_WINDOWS_EXE};KANAWARP_WINDOWS_HELPER=${windows_helper};KANAWARP_RUNNER=${KANAWARP_WINE};KANAWARP_NEWLINE=crlf;WINEPREFIX=${wine_folder}/prefix;WINEDEBUG=-all;LOCPATH=${wine_folder}/locale;LANG=ja_JP.UTF-8;LC_ALL=;DISPLAY=;WAYLAND_DISPLAY=")
