# Installs the header, the library, the tool, a CMake package and a
# pkg-config file, in the GNUInstallDirs layout.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ornavel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ornavel)

install(TARGETS ornavel EXPORT OrnavelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/ornavel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The import library for MSVC linkers, beside libornavel.dll.a.
  install(FILES ${ornavel_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET ornavel_tool)
  install(TARGETS ornavel_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/ornavel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES tools/ornavel.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME ornavel)
  endif()
endif()

install(EXPORT OrnavelTargets NAMESPACE Ornavel:: DESTINATION ${ornavel_cmake_dir})
configure_package_config_file(cmake/OrnavelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrnavelConfig.cmake INSTALL_DESTINATION ${ornavel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrnavelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrnavelConfig.cmake
  ${PROJECT_BINARY_DIR}/OrnavelConfigVersion.cmake DESTINATION ${ornavel_cmake_dir})

# The prefix is found from where the .pc file lies, so that an install with
# "cmake --install --prefix" finds its own files.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ornavel_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ornavel_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  set(ornavel_pc_prefix "\${pcfiledir}/${ornavel_pc_up}")
endif()
configure_file(cmake/ornavel.pc.in ${PROJECT_BINARY_DIR}/ornavel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ornavel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
