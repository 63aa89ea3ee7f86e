# Makes ornavel.lib, the import library that MSVC linkers take, from the
# names the DLL itself exports: the GNU names and the MSVC ones alike, so
# that it cannot differ from the DLL.
#
#   cmake -DREADOBJ=llvm-readobj -DDLLTOOL=llvm-dlltool
#         -DCXXFILT=x86_64-w64-mingw32-c++filt -DLIBRARY=ornavel.dll
#         -DOUTPUT=ornavel.lib -P import_library.cmake

execute_process(COMMAND ${READOBJ} --coff-exports ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READOBJ} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "\n  Name: [^\n]+" entries "${listing}")

set(lines "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\n  Name: " "" name "${entry}")
  # Data (a GNU name that demangles without parameters) gets no call thunk.
  set(kind "")
  if(name MATCHES "^_Z")
    execute_process(COMMAND ${CXXFILT} ${name} OUTPUT_VARIABLE demangled)
    if(NOT demangled MATCHES "\\(")
      set(kind " DATA")
    endif()
  endif()
  string(APPEND lines "  ${name}${kind}\n")
endforeach()
if(NOT lines)
  message(FATAL_ERROR "no exports read from ${LIBRARY}")
endif()

get_filename_component(dll_name ${LIBRARY} NAME)
set(definition "${OUTPUT}.def")
file(WRITE "${definition}" "LIBRARY ${dll_name}\nEXPORTS\n${lines}")
execute_process(COMMAND ${DLLTOOL} -m i386:x86-64 -d "${definition}" -l "${OUTPUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUTPUT}")
endif()
