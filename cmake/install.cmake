# Installs the header, the library, the tool, a CMake package and a
# pkg-config file, in the GNUInstallDirs layout, in three components:
#   runtime      the shared library (the DLL on Windows)
#   development  the header, the link-time library, the CMake package, ornavel.pc
#   tool         the ornavel tool, its manual page and its bash completion
# "cmake --install BUILD --component NAME" installs one; the packages are
# made of them (cmake/package.cmake).

include(CMakePackageConfigHelpers)

set(ornavel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ornavel)

install(TARGETS ornavel EXPORT OrnavelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/ornavel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(NOT WIN32)
  # The licence of an install from source. The Debian packages carry it as
  # their copyright file instead (cmake/package.cmake), and the Windows zip
  # at its top: the component is in neither.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
  # The documents go with the development files: the manual page points to
  # them. (The Windows zip has them at its top, cmake/package.cmake.)
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development
    FILES_MATCHING PATTERN "*.md")
endif()
if(ornavel_msvc_lib)
  # The import library for MSVC linkers, beside libornavel.dll.a.
  install(FILES ${ornavel_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
# The PDB files of the DLL and the tool, beside them, for Windows debuggers
# (cmake/mingw-w64-x86_64.cmake).
set(ornavel_pdbs OFF)
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL Clang AND NOT ornavel_library_type STREQUAL STATIC)
  set(ornavel_pdbs ON)
endif()
if(ornavel_pdbs)
  install(FILES $<TARGET_FILE_DIR:ornavel>/ornavel.pdb DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT runtime)
endif()
if(TARGET ornavel_tool)
  install(TARGETS ornavel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(ornavel_pdbs)
    install(FILES $<TARGET_FILE_DIR:ornavel_tool>/ornavel.exe.pdb
      DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  endif()
  if(NOT WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/ornavel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT tool)
    install(FILES tools/ornavel.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME ornavel COMPONENT tool)
  endif()
endif()

install(EXPORT OrnavelTargets NAMESPACE Ornavel:: DESTINATION ${ornavel_cmake_dir}
  COMPONENT development)
# Named in lower case with a hyphen, the one form that both
# find_package(Ornavel) and find_package(ornavel) look for.
configure_package_config_file(cmake/OrnavelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ornavel-config.cmake INSTALL_DESTINATION ${ornavel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ornavel-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ornavel-config.cmake
  ${PROJECT_BINARY_DIR}/ornavel-config-version.cmake DESTINATION ${ornavel_cmake_dir}
  COMPONENT development)

# ornavel.pc names the include and library directories by plain absolute
# paths, those of the prefix that the install is made into (so that an
# install with "cmake --install --prefix P" names P). The zip of Windows,
# which is unpacked anywhere, names them from where the .pc file lies.
# A static library's hosts define ORNAVEL_STATIC, and on Windows link what
# it uses of the system; pkg-config gives the latter with --static.
set(ornavel_pc_cflags "")
set(ornavel_pc_libs_private "")
if(ornavel_library_type STREQUAL STATIC)
  set(ornavel_pc_cflags " -DORNAVEL_STATIC")
  if(WIN32)
    set(ornavel_pc_libs_private "Libs.private: -lole32 -ladvapi32")
  endif()
endif()
if(WIN32)
  file(RELATIVE_PATH ornavel_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  set(ornavel_pc_prefix "\${pcfiledir}/${ornavel_pc_up}")
  set(ornavel_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ornavel_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  configure_file(cmake/ornavel.pc.in ${PROJECT_BINARY_DIR}/pc/ornavel.pc @ONLY)
else()
  install(CODE "
    set(ornavel_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(ornavel_pc_libdir \"${CMAKE_INSTALL_FULL_LIBDIR}\")
    set(ornavel_pc_includedir \"${CMAKE_INSTALL_FULL_INCLUDEDIR}\")
    if(NOT IS_ABSOLUTE \"${CMAKE_INSTALL_LIBDIR}\")
      set(ornavel_pc_libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    endif()
    if(NOT IS_ABSOLUTE \"${CMAKE_INSTALL_INCLUDEDIR}\")
      set(ornavel_pc_includedir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}\")
    endif()
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(ornavel_pc_cflags \"${ornavel_pc_cflags}\")
    set(ornavel_pc_libs_private \"${ornavel_pc_libs_private}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/ornavel.pc.in\"
      \"${PROJECT_BINARY_DIR}/pc/ornavel.pc\" @ONLY)" COMPONENT development)
endif()
install(FILES ${PROJECT_BINARY_DIR}/pc/ornavel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
