# What only the Debian package carries beside the program: the manual pages
# compressed, the copyright file and the changelog. The rules are in a
# component of their own that a plain `cmake --install` leaves out; cpack
# asks for it by name.

set(debian_files ${PROJECT_BINARY_DIR}/debian)

# The copyright file in the machine-readable format, made from LICENSE.
# Debian's name for the MIT licence is Expat.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no copyright line followed by its terms")
endif()
set(copyright_holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" licence_terms)
# Continuation lines start with a blank; an empty one is a lone dot.
string(REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REPLACE "\n" "\n " licence_terms "${licence_terms}")
file(CONFIGURE OUTPUT ${debian_files}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kanawarp

Files: *
Copyright: @copyright_holders@
License: Expat
Comment: The MIT licence, as in the file LICENSE.

License: Expat
 @licence_terms@
")
install(FILES ${debian_files}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

# The changelog keeps each release's version in its entry; the newest entry
# must be for the version the build takes from the program.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kanawarp \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not for "
                      "${PROJECT_VERSION}: ${changelog_top}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog
               ${debian_files}/changelog @ONLY)

# Compressed when the package is made, so that a plain build needs no gzip.
# -9n: the most compression, and no name or time stamp in the header, which
# would differ from build to build.
find_program(KANAWARP_GZIP gzip)
function(kanawarp_install_gzipped plain destination)
  get_filename_component(name ${plain} NAME)
  # A folder per destination: both manual pages are kanawarp.1.
  string(MAKE_C_IDENTIFIER "${destination}" folder)
  set(compressed ${debian_files}/${folder}/${name}.gz)
  file(MAKE_DIRECTORY ${debian_files}/${folder})
  install(CODE "
    execute_process(COMMAND \"${KANAWARP_GZIP}\" -9n -c \"${plain}\"
                    OUTPUT_FILE \"${compressed}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"gzip (${KANAWARP_GZIP}) could not compress ${plain}: \${status}\")
    endif()"
    COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${compressed} DESTINATION ${destination}
          COMPONENT debian EXCLUDE_FROM_ALL)
endfunction()
kanawarp_install_gzipped(${KANAWARP_MAN_DIR}/man1/kanawarp.1
                         ${CMAKE_INSTALL_MANDIR}/man1)
kanawarp_install_gzipped(${KANAWARP_MAN_DIR}/ja/man1/kanawarp.1
                         ${CMAKE_INSTALL_MANDIR}/ja/man1)
kanawarp_install_gzipped(${debian_files}/changelog ${CMAKE_INSTALL_DOCDIR})
