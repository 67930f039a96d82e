# Makes the web page, one file: the template web/kanawarp.html with the
# module inlined in base64 and the version filled in.
#   cmake -DTEMPLATE=... -DMODULE=kanawarp.wasm -DVERSION=1.20
#         -DOUTPUT=kanawarp.html -P make_page.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND base64 -w 0 ${MODULE}
                OUTPUT_VARIABLE module_base64 RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR module_base64 STREQUAL "")
  message(FATAL_ERROR "base64 could not read ${MODULE}")
endif()
file(READ ${TEMPLATE} page)
string(REPLACE "@MODULE_BASE64@" "${module_base64}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
file(WRITE ${OUTPUT}.new "${page}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
