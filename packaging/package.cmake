# Installation and packaging. `cmake --install` puts the program and its
# manual pages, nothing else (the sample-dictionary maker and the tests stay
# in the build folder); the Debian package has the pages compressed instead,
# and its copyright file and changelog besides.
include(GNUInstallDirs)
install(TARGETS kanawarp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT program)
install(FILES ${KANAWARP_MAN_DIR}/man1/kanawarp.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
install(FILES ${KANAWARP_MAN_DIR}/ja/man1/kanawarp.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 COMPONENT manual)

set(KANAWARP_PACKAGE_MAINTAINER
    "kanawarp maintainers <maintainers@kanawarp.invalid>"
    CACHE STRING "Maintainer named in the Debian package: whoever publishes it")

include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)

set(CPACK_PACKAGE_NAME kanawarp)
set(CPACK_PACKAGE_CONTACT "${KANAWARP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "patch an ATOK8 user dictionary for readings ATOK8 cannot register")
# The long description, wrapped as a Debian control file wants it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "kanawarp patches a user dictionary of ATOK8, the Japanese input method of"
  "the MS-DOS era, so that words registered under the readings"
  "ヒ フ ヘ ホ マ ミ ム メ モ ヤ ユ ヨ ラ リ ル レ ロ are read afterwards as"
  "ン ヲ ァ ィ ゥ ェ ォ ャ ュ ョ ッ 。 「 」 、 ・ ー, readings that ATOK8 itself"
  "does not let its users register."
  "It checks that the file is a genuine, unpatched copy of ATOK8YOU.DIC,"
  "writes a full backup NAME.BAK beside it, stamps the file so that it is"
  "never patched twice and lowers the first block's reading shift by 0x12."
  "It prints its texts in the encoding of the locale (UTF-8, EUC-JP or"
  "Shift_JIS), and in Shift_JIS, as on MS-DOS, in the C locale.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One package of the program and the Debian files; the plain pages stay out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack_pre_build.cmake)
# cpack takes its time stamps from the last commit there.
set(CPACK_KANAWARP_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE
    ${PROJECT_SOURCE_DIR}/packaging/cpack_project_config.cmake)
include(CPack)
