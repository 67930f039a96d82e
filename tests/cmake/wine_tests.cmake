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
  set(windows_helper_source ${CMAKE_CURRENT_SOURCE_DIR}/support/windows_test_helper.cpp)
  add_custom_command(OUTPUT ${windows_helper}
    COMMAND ${KANAWARP_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -static
            -o ${windows_helper} ${windows_helper_source}
    DEPENDS ${windows_helper_source} VERBATIM)
  add_custom_target(kanawarp_windows_test_helper DEPENDS ${windows_helper})
  add_dependencies(kanawarp_end_to_end_tests kanawarp_windows_test_helper)
endif()

# Wine 8's loader sits at 0x7d000000 and must map the system's shared data
# at 0x7ffe0000; a kernel that places a program's heap anywhere in the
# gigabyte above it puts it there about once in 6000 starts, and Wine
# then ends with status 1 before the program runs. Wine starts with the
# heap right after the loader instead.
find_program(KANAWARP_SETARCH setarch REQUIRED)
set(wine_runner "${KANAWARP_SETARCH} -R ${KANAWARP_WINE}")

# Remade for every run of the tests, removed after it.
set(wine_folder ${CMAKE_CURRENT_BINARY_DIR}/wine)
set(wine_script ${CMAKE_CURRENT_SOURCE_DIR}/cmake/wine_prefix.sh)

add_test(NAME wine.prefix.setup
         COMMAND sh ${wine_script} setup ${wine_folder} ${KANAWARP_WINE}
                 ${KANAWARP_WINESERVER} ${KANAWARP_SETARCH})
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
  ENVIRONMENT "KANAWARP_PROGRAM=${KANAWARP_WINDOWS_EXE};KANAWARP_WINDOWS_HELPER=${windows_helper};KANAWARP_RUNNER=${wine_runner};KANAWARP_NEWLINE=crlf;WINEPREFIX=${wine_folder}/prefix;WINEDEBUG=-all;LOCPATH=${wine_folder}/locale;LANG=ja_JP.UTF-8;LC_ALL=;DISPLAY=;WAYLAND_DISPLAY=")

# The Windows platform's own decisions, in one process under Wine, with
# the calls tests/windows/windows_calls.h names answered by the test: what
# Wine does not do as Windows does is played there. Built with the cross
# compiler, the platform's source with its calls turned to the test's.
if(KANAWARP_MINGW_CXX)
  set(windows_platform_test ${CMAKE_CURRENT_BINARY_DIR}/windows_platform_test.exe)
  set(windows_platform_object
      ${CMAKE_CURRENT_BINARY_DIR}/windows_platform_for_test.o)
  set(windows_platform_source
      ${PROJECT_SOURCE_DIR}/platform/windows/windows_platform.cpp)
  set(windows_platform_test_source
      ${CMAKE_CURRENT_SOURCE_DIR}/windows/windows_platform_test.cpp)
  set(windows_calls_headers
      ${CMAKE_CURRENT_SOURCE_DIR}/windows/windows_calls.h
      ${CMAKE_CURRENT_SOURCE_DIR}/windows/redirect_calls.h
      ${PROJECT_SOURCE_DIR}/platform/windows/windows_platform.h
      ${PROJECT_SOURCE_DIR}/platform/platform.h)
  add_custom_command(OUTPUT ${windows_platform_object}
    COMMAND ${KANAWARP_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -Werror
            -I${PROJECT_SOURCE_DIR}
            -include ${CMAKE_CURRENT_SOURCE_DIR}/windows/redirect_calls.h
            -c ${windows_platform_source} -o ${windows_platform_object}
    DEPENDS ${windows_platform_source} ${windows_calls_headers} VERBATIM)
  # With the stages over it, for the backup's name rule.
  get_target_property(windows_core_sources kanawarp_core SOURCES)
  list(TRANSFORM windows_core_sources PREPEND ${PROJECT_SOURCE_DIR}/)
  add_custom_command(OUTPUT ${windows_platform_test}
    COMMAND ${KANAWARP_MINGW_CXX} -std=c++20 -O2 -Wall -Wextra -Werror -static
            -I${PROJECT_SOURCE_DIR} -o ${windows_platform_test}
            ${windows_platform_test_source} ${windows_core_sources}
            ${windows_platform_object} -lntdll
    DEPENDS ${windows_platform_test_source} ${windows_platform_object}
            ${windows_calls_headers} ${windows_core_sources}
            ${CMAKE_CURRENT_SOURCE_DIR}/support/name_states.h VERBATIM)
  add_custom_target(kanawarp_windows_platform_test ALL
                    DEPENDS ${windows_platform_test})
  separate_arguments(wine_runner_command UNIX_COMMAND "${wine_runner}")
  add_test(NAME wine.windows_platform
           COMMAND ${wine_runner_command} ${windows_platform_test})
  # The backup's name rule, under the name its cases have on every system.
  add_test(NAME BackupNameRule.OnWindowsUnderWine
           COMMAND ${wine_runner_command} ${windows_platform_test}
                   BackupNameRule)
  set_tests_properties(wine.windows_platform BackupNameRule.OnWindowsUnderWine
    PROPERTIES
    FIXTURES_REQUIRED wine
    LABELS wine
    ENVIRONMENT "WINEPREFIX=${wine_folder}/prefix;WINEDEBUG=-all;DISPLAY=;WAYLAND_DISPLAY=")
endif()
