# Fails unless the shared library LIBRARY exports exactly the names listed in
# EXPECTED, one demangled name a line.

execute_process(COMMAND nm -D --defined-only -C ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may hold blanks.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    # The same name on every standard library ABI.
    string(REGEX REPLACE "\\[abi:[a-z0-9]+\\]" "" name "${name}")
    string(REPLACE "std::__cxx11::" "std::" name "${name}")
    string(REPLACE "> >" ">>" name "${name}")
    list(APPEND actual "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS ${EXPECTED} expected)
list(SORT expected)

set(unexpected ${actual})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
if(unexpected OR missing)
  list(JOIN unexpected "\n  " unexpected_text)
  list(JOIN missing "\n  " missing_text)
  message(FATAL_ERROR "exports differ\nunexpected:\n  ${unexpected_text}\nmissing:\n  ${missing_text}")
endif()
list(LENGTH actual count)
message(STATUS "exports: the ${count} expected names, nothing else")
