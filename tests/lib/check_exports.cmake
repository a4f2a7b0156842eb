# Compares the defined dynamic symbols of LIBRARY with the interface.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
set(wanted QUANTIZEDIB WEP _DITHER _JITTER ___EXPORTEDSTUB _M_BOX _LOADDEFAULTPAL
  GlobalAlloc GlobalLock GlobalHandle GlobalUnlock GlobalFree
  morvelta_refine_default_options morvelta_refine_quantize morvelta_refine_quantize_dib
  morvelta_refine_status_text)
list(SORT wanted)
if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${found}\nwanted:\n  ${wanted}")
endif()
