# Fails unless the linked host imports from ornavel.dll exactly the MSVC names
# that the DLL exports (it calls every public member) and no GNU name, and
# unless both hosts import nothing else but kernel32.
#   -DREADOBJ=llvm-readobj -DLIBRARY=ornavel.dll -DLINKED=... -DLOADED=...

cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)

# The names that image imports from each DLL, as "dll:name" entries.
function(imports image out)
  execute_process(COMMAND ${READOBJ} --coff-imports ${image}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READOBJ} could not read ${image}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(entries "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  Name: (.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
    elseif(line MATCHES "^    Symbol: (.+) \\([0-9]+\\)$")
      list(APPEND entries "${dll}:${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${READOBJ} --coff-exports ${LIBRARY} OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "Name: \\?[^\n]+" msvc "${listing}")
list(TRANSFORM msvc REPLACE "^Name: " "ornavel.dll:")
list(SORT msvc)
list(LENGTH msvc count)
if(NOT count EQUAL 20)
  message(FATAL_ERROR "the DLL exports ${count} MSVC names, not 20")
endif()

foreach(host LINKED LOADED)
  imports(${${host}} entries)
  set(from_ornavel ${entries})
  list(FILTER from_ornavel INCLUDE REGEX "^ornavel\\.dll:")
  set(others ${entries})
  list(FILTER others EXCLUDE REGEX "^(ornavel|kernel32)\\.dll:")
  if(others)
    message(FATAL_ERROR "${${host}} imports more than kernel32 and ornavel: ${others}")
  endif()
  list(SORT from_ornavel)
  if(host STREQUAL "LINKED" AND NOT from_ornavel STREQUAL msvc)
    list(JOIN from_ornavel "\n  " got)
    message(FATAL_ERROR "the linked host imports from ornavel.dll:\n  ${got}")
  endif()
  if(host STREQUAL "LOADED" AND from_ornavel)
    message(FATAL_ERROR "the loaded host imports from ornavel.dll: ${from_ornavel}")
  endif()
endforeach()
message(STATUS "the linked host imports the ${count} MSVC names and nothing else of ornavel.dll")
