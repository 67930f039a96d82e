# The end-to-end tests once more, against kanawarp built for another
# processor with cmake/linux-cross.cmake and run under qemu-user-static
# with its cross compiler's libraries: s390x, which is big-endian, and
# 32-bit x86. Wanted when KANAWARP_S390X_PROGRAM or KANAWARP_I686_PROGRAM
# names such a program.
foreach(processor IN ITEMS s390x i686)
  string(TOUPPER ${processor} upper)
  set(program "${KANAWARP_${upper}_PROGRAM}")
  if(NOT program)
    continue()
  endif()
  if(processor STREQUAL "i686")
    set(qemu_name qemu-i386-static)
    # The C library of the cross compiler looks for its converters where a
    # 64-bit Debian keeps those of its 32-bit one (package libc6-i386).
    set(converters /usr/lib32/gconv)
  else()
    set(qemu_name qemu-${processor}-static)
    set(converters /usr/lib/${processor}-linux-gnu/gconv)
  endif()
  find_program(KANAWARP_QEMU_${upper} ${qemu_name} REQUIRED)
  set(libraries /usr/${processor}-linux-gnu)
  # Without them the program converts nothing, and the cases that need
  # the conversions skip (Debian has no s390x libraries for this machine).
  set(iconv "")
  if(NOT EXISTS ${converters}/CP932.so AND
     NOT EXISTS ${libraries}${converters}/CP932.so)
    set(iconv "KANAWARP_ICONV=none")
  endif()
  add_test(NAME ${processor}.end_to_end COMMAND kanawarp_end_to_end_tests)
  set_tests_properties(${processor}.end_to_end PROPERTIES
    LABELS qemu
    ENVIRONMENT "KANAWARP_PROGRAM=${program};KANAWARP_RUNNER=${KANAWARP_QEMU_${upper}} -L ${libraries};${iconv}")
endforeach()
