# Fails unless the DLL LIBRARY imports from no DLL but those in ALLOWED
# (a list, compared without regard to case).
#   -DOBJDUMP=x86_64-w64-mingw32-objdump

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" entries "${listing}")
string(TOLOWER "${ALLOWED}" allowed)
set(imports "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND imports ${dll})
  if(NOT dll IN_LIST allowed)
    message(FATAL_ERROR "imports ${dll}, which is not among: ${ALLOWED}")
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no import table read from ${LIBRARY}")
endif()
message(STATUS "imports: ${imports}")
