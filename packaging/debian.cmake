# What only the Debian package carries beside the program: the manual page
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

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog
               ${debian_files}/changelog @ONLY)

# Compressed when the package is made, so that a plain build needs no gzip.
# -9n: the most compression, and no name or time stamp in the header, which
# would differ from build to build.
find_program(KANAWARP_GZIP gzip)
function(kanawarp_install_gzipped plain destination)
  get_filename_component(name ${plain} NAME)
  set(compressed ${debian_files}/${name}.gz)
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
kanawarp_install_gzipped(${PROJECT_SOURCE_DIR}/man/kanawarp.1
                         ${CMAKE_INSTALL_MANDIR}/man1)
kanawarp_install_gzipped(${debian_files}/changelog ${CMAKE_INSTALL_DOCDIR})
