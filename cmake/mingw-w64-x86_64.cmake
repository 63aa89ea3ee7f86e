# Cross-builds the library as a 64-bit Windows DLL with mingw-w64, and runs
# what it builds (the tests) under Wine.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORNAVEL_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model, for std::mutex (GoogleTest needs it); its
# pthreads library is linked in statically like the rest.
find_program(CMAKE_C_COMPILER NAMES ${ORNAVEL_MINGW_PREFIX}-gcc-posix ${ORNAVEL_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${ORNAVEL_MINGW_PREFIX}-g++-posix ${ORNAVEL_MINGW_PREFIX}-g++)
# For the version resources of the DLL and the tool.
find_program(CMAKE_RC_COMPILER NAMES ${ORNAVEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORNAVEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What is built needs no runtime DLL of the compiler's: libgcc, libstdc++ and
# winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)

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
