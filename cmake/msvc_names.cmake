# Writes the module-definition file that gives the DLL's public members the
# names MSVC's x64 compiler gives them, as aliases of the same code, so that
# hosts built with MSVC, and hosts that look members up by their decorated
# names, find them. The names are read from include/ornavel.h itself: clang
# compiles it for the MSVC ABI and for the GNU one, and its syntax tree names
# each member's symbol on both.
#
#   cmake -DCLANG=clang++ -DINCLUDE=include -DSTANDINS=cmake/msvc/include
#         -DCONSTRUCTOR=ornavel_construct_for_msvc -DOUTPUT=ornavel.def
#         [-DEXPECTED=src/platform/msvc_names_windows.def] -P msvc_names.cmake
#
# With EXPECTED, it fails if what it writes differs from that file, the one
# the DLL is built with: copy OUTPUT over it after changing the header.
#
# Only public members get a second name: the private ones take standard
# library types, whose layout differs between MSVC's library and GNU's.
# The MSVC constructor goes to CONSTRUCTOR, since an MSVC constructor returns
# the object and a GNU one returns nothing.

# The public members that the library defines, as symbol names for target.
function(public_members target out)
  get_filename_component(work "${OUTPUT}" DIRECTORY)
  set(source "${work}/ornavel_names.cpp")
  file(WRITE "${source}" "#include <ornavel.h>\n")
  execute_process(
    COMMAND ${CLANG} --target=${target} -std=c++17 -nostdinc++ -isystem ${STANDINS}
            -I${INCLUDE} -fsyntax-only -Xclang -ast-dump=json
            -Xclang -ast-dump-filter=Ornavel "${source}"
    OUTPUT_VARIABLE json RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang could not read the header for ${target}:\n${errors}")
  endif()
  string(FIND "${json}" "{" start)
  string(SUBSTRING "${json}" ${start} -1 json)

  set(names "")
  set(access private)  # a class starts private
  string(JSON count LENGTH "${json}" inner)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON member GET "${json}" inner ${i})
    string(JSON kind GET "${member}" kind)
    if(kind STREQUAL "AccessSpecDecl")
      string(JSON access GET "${member}" access)
      continue()
    endif()
    if(NOT access STREQUAL "public" OR NOT kind MATCHES "^CXX(Method|Constructor)Decl$")
      continue()
    endif()
    # Members the header defines itself (defaulted, or with a body) are not
    # in the library.
    string(JSON implicit ERROR_VARIABLE ignored GET "${member}" isImplicit)
    string(JSON defaulted ERROR_VARIABLE ignored GET "${member}" explicitlyDefaulted)
    if(implicit STREQUAL "ON" OR NOT defaulted MATCHES "NOTFOUND$" OR
       member MATCHES "\"kind\": \"CompoundStmt\"")
      continue()
    endif()
    string(JSON name GET "${member}" mangledName)
    list(APPEND names "${kind}:${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

public_members(x86_64-pc-windows-msvc msvc)
public_members(x86_64-w64-mingw32 gnu)
list(LENGTH msvc count)
list(LENGTH gnu gnu_count)
if(count EQUAL 0 OR NOT count EQUAL gnu_count)
  message(FATAL_ERROR "found ${count} MSVC names and ${gnu_count} GNU names")
endif()

set(lines "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET msvc ${i} msvc_member)
  list(GET gnu ${i} gnu_member)
  string(REGEX REPLACE "^[A-Za-z]+:" "" msvc_name "${msvc_member}")
  string(REGEX REPLACE "^[A-Za-z]+:" "" gnu_name "${gnu_member}")
  if(msvc_member MATCHES "^CXXConstructorDecl:")
    set(gnu_name ${CONSTRUCTOR})
  endif()
  string(APPEND lines "  ${msvc_name}=${gnu_name}\n")
endforeach()

file(WRITE "${OUTPUT}"
  "; Generated from include/ornavel.h by cmake/msvc_names.cmake.\n"
  "; Each public member under its MSVC name; the GNU names are exported too.\n"
  "LIBRARY ornavel.dll\n"
  "EXPORTS\n"
  "${lines}")

if(DEFINED EXPECTED)
  file(READ "${OUTPUT}" made)
  file(READ "${EXPECTED}" expected)
  if(NOT made STREQUAL expected)
    message(FATAL_ERROR "The MSVC names in ${EXPECTED} are not those of the header; "
      "they are in ${OUTPUT}")
  endif()
endif()
