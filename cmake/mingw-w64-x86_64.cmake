# Cross-builds the library as a 64-bit Windows DLL with mingw-w64, and runs
# what it builds (the tests) under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The compiler is clang, for mingw-w64's target, linked by lld, against
# mingw-w64's headers, runtime and GCC's libstdc++: it writes the debug
# information as CodeView into a PDB file beside each program and DLL,
# which Visual Studio, WinDbg and Wine's debugger read (mingw-w64's GCC
# writes DWARF alone). -DORNAVEL_MINGW_COMPILER=gcc builds with that GCC
# instead, as a host of the DLL may.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORNAVEL_MINGW_PREFIX x86_64-w64-mingw32)
set(ORNAVEL_MINGW_COMPILER clang CACHE STRING
  "The compiler of the Windows build: clang (with PDB files) or gcc (mingw-w64's)")
# For the version resources of the DLL and the tool.
find_program(CMAKE_RC_COMPILER NAMES ${ORNAVEL_MINGW_PREFIX}-windres)

if(ORNAVEL_MINGW_COMPILER STREQUAL gcc)
  # The posix thread model, for std::mutex (GoogleTest needs it); its
  # pthreads library is linked in statically like the rest.
  find_program(CMAKE_C_COMPILER NAMES ${ORNAVEL_MINGW_PREFIX}-gcc-posix ${ORNAVEL_MINGW_PREFIX}-gcc)
  find_program(CMAKE_CXX_COMPILER NAMES ${ORNAVEL_MINGW_PREFIX}-g++-posix ${ORNAVEL_MINGW_PREFIX}-g++)
  # What is built needs no runtime DLL of the compiler's: libgcc, libstdc++
  # and winpthreads are linked in.
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
  set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
else()
  find_program(CMAKE_C_COMPILER NAMES clang clang-16 clang-15 clang-14)
  find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-16 clang++-15 clang++-14)
  set(CMAKE_C_COMPILER_TARGET ${ORNAVEL_MINGW_PREFIX})
  set(CMAKE_CXX_COMPILER_TARGET ${ORNAVEL_MINGW_PREFIX})
  # GCC's libstdc++ and libgcc of the posix thread model (std::mutex, which
  # GoogleTest needs), where Debian puts them: clang does not look there.
  file(GLOB ornavel_gcc_dirs /usr/lib/gcc/${ORNAVEL_MINGW_PREFIX}/*-posix)
  list(SORT ornavel_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
  list(GET ornavel_gcc_dirs 0 ornavel_gcc_dir)
  if(NOT IS_DIRECTORY ${ornavel_gcc_dir}/include/c++)
    message(FATAL_ERROR "No libstdc++ of mingw-w64 (Debian: g++-mingw-w64-x86-64-posix)")
  endif()
  set(ornavel_cxx ${ornavel_gcc_dir}/include/c++)
  # Thread-local variables as GCC's libstdc++ keeps them (emulated), so that
  # std::call_once and the rest meet the library's own.
  set(CMAKE_C_FLAGS_INIT "-g -gcodeview -femulated-tls")
  set(CMAKE_CXX_FLAGS_INIT "-g -gcodeview -femulated-tls -isystem ${ornavel_cxx} -isystem ${ornavel_cxx}/${ORNAVEL_MINGW_PREFIX} -isystem ${ornavel_cxx}/backward")
  # Linked in, as with GCC: no runtime DLL of the compiler's. Each program
  # and DLL gets a PDB beside it, named in it by its file name alone, so
  # that a debugger finds it wherever the two are put.
  # (-gcodeview, among the compiler's flags that a link is given too, has
  # nothing to do there.)
  set(ornavel_link "-fuse-ld=lld -static -L${ornavel_gcc_dir} -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB% -Wno-unused-command-line-argument")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${ornavel_link}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ornavel_link}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ornavel_link}")
  set(CMAKE_CXX_STANDARD_LIBRARIES "-lpthread" CACHE STRING "winpthreads, which libstdc++ calls")
endif()
# What strips the packages' binaries: for clang's, LLVM's strip, which takes
# the DWARF of GCC's libraries out and leaves the PE header saying nothing
# of it (binutils' marks the image stripped, and Windows debuggers then look
# for a .DBG file instead of the PDB).
if(ORNAVEL_MINGW_COMPILER STREQUAL gcc)
  find_program(CMAKE_STRIP NAMES ${ORNAVEL_MINGW_PREFIX}-strip)
else()
  find_program(CMAKE_STRIP NAMES llvm-strip llvm-strip-16 llvm-strip-15 llvm-strip-14)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${ORNAVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's wine64 puts its loader outside PATH. Each build folder has a Wine
# prefix of its own. Wine takes the ANSI code page and the encoding of Unix
# file names from the locale, which a bare environment leaves at C (US-ASCII,
# every byte above 0x7F cut); the tests run as on a Western Windows machine,
# code page 1252 over UTF-8 names.
find_program(ORNAVEL_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ORNAVEL_WINE64)
  find_program(ORNAVEL_WINE64 NAMES wine64 wine)
endif()
if(ORNAVEL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
    LC_ALL=C.UTF-8 ${ORNAVEL_WINE64})
endif()
