# The web page's module and the page itself (tests/wasi/), labelled wasi.
find_program(KANAWARP_NODE node REQUIRED)
if(KANAWARP_WASI_MODULE)
  add_test(NAME Wasi.ModuleRunsAsTheLinuxProgram
    COMMAND ${KANAWARP_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/wasi/module_test.mjs
            $<TARGET_FILE:kanawarp> ${KANAWARP_WASI_MODULE}
            $<TARGET_FILE:make_sample_dictionary>)
  set_tests_properties(Wasi.ModuleRunsAsTheLinuxProgram PROPERTIES LABELS wasi)
endif()
if(KANAWARP_WEB_PAGE)
  find_program(KANAWARP_CHROMIUM NAMES chromium chromium-browser REQUIRED)
  add_test(NAME Wasi.PageInHeadlessChromium
    COMMAND ${KANAWARP_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/wasi/page_test.mjs
            ${KANAWARP_CHROMIUM} ${KANAWARP_WEB_PAGE} $<TARGET_FILE:kanawarp>
            $<TARGET_FILE:make_sample_dictionary>)
  set_tests_properties(Wasi.PageInHeadlessChromium PROPERTIES LABELS wasi)
endif()
