# Fails unless the library LIBRARY exports exactly the names listed in
# EXPECTED, one demangled name a line.
#   ELF: -DNM=nm
#   PE:  -DOBJDUMP=x86_64-w64-mingw32-objdump -DCXXFILT=x86_64-w64-mingw32-c++filt

set(names "")
if(NM)
  execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "<address> <type> <name>"; the name may hold blanks.
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
else()
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
  endif()
  # The export table's name pointers: "[   0] _ZN7Ornavel...".
  string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table\n" "" table "${listing}")
  string(REPLACE "\n" ";" lines "${table}")
  set(mangled "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND mangled "${CMAKE_MATCH_1}")
    elseif(mangled)
      break()
    endif()
  endforeach()
  execute_process(COMMAND ${CXXFILT} ${mangled} OUTPUT_VARIABLE demangled)
  string(STRIP "${demangled}" demangled)
  string(REPLACE "\n" ";" names "${demangled}")
endif()

set(actual "")
foreach(name IN LISTS names)
  # The same name on every standard library ABI.
  string(REGEX REPLACE "\\[abi:[a-z0-9]+\\]" "" name "${name}")
  string(REPLACE "std::__cxx11::" "std::" name "${name}")
  string(REPLACE "> >" ">>" name "${name}")
  list(APPEND actual "${name}")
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
