# Packages made from the install components (cmake/install.cmake) by CPack:
# on Linux three Debian packages, on Windows one zip of everything.
#   scripts/package

set(CPACK_PACKAGE_NAME ornavel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the ornavel developers")
# Who a package's user writes to: Maintainer, Upstream-Contact and the
# changelog's signature. Whoever makes packages to hand out sets their own.
set(ORNAVEL_PACKAGE_CONTACT "the ornavel developers (set ORNAVEL_PACKAGE_CONTACT) <ornavel@example.org>"
  CACHE STRING "Who a package's user writes to, as NAME <ADDRESS>: set it to your own when you make packages to hand out")
set(CPACK_PACKAGE_CONTACT "${ORNAVEL_PACKAGE_CONTACT}")
# Stripped: on Windows by CMAKE_STRIP (the PDB files keep the symbols), on
# Linux by CPack's Debian generator as it moves them into -dbgsym packages.
set(CPACK_STRIP_FILES ${WIN32})
set(CPACK_COMPONENTS_ALL runtime development tool)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ornavel-${PROJECT_VERSION}-windows-x64)
  # The zip's own README, for a user of Windows, with the host example it
  # starts from; the project's README and documents go too, so that every
  # link leads to a file in the zip, and the manual page, as text.
  install(FILES cmake/windows/README.md LICENSE DESTINATION . COMPONENT development)
  install(FILES README.md DESTINATION . RENAME README-source.md COMPONENT development)
  install(FILES ARCHITECTURE.md CONTRIBUTING.md DESTINATION . COMPONENT development)
  install(DIRECTORY docs/ DESTINATION docs COMPONENT development FILES_MATCHING PATTERN "*.md")
  install(FILES examples/host.cpp examples/CMakeLists.txt examples/meson.build
    DESTINATION examples COMPONENT development)
  if(TARGET ornavel_tool)
    find_program(ORNAVEL_GROFF groff)
    if(NOT ORNAVEL_GROFF)
      message(FATAL_ERROR "The Windows zip's manual page is made by groff (Debian: groff-base)")
    endif()
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/ornavel.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${ORNAVEL_GROFF} -DPAGE=${PROJECT_BINARY_DIR}/ornavel.1
        -DTEXT=${PROJECT_BINARY_DIR}/ornavel.txt -P ${PROJECT_SOURCE_DIR}/cmake/man_text.cmake
      DEPENDS ${PROJECT_BINARY_DIR}/ornavel.1 ${PROJECT_SOURCE_DIR}/cmake/man_text.cmake VERBATIM)
    add_custom_target(ornavel_man_text ALL DEPENDS ${PROJECT_BINARY_DIR}/ornavel.txt)
    install(FILES ${PROJECT_BINARY_DIR}/ornavel.txt DESTINATION docs COMPONENT tool)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from what each package's binaries link, and a shlibs file for
  # the library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # Later versions of the same SONAME serve what was built against this one.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The debug symbols of each stripped binary, as Debian ships them: a
  # PACKAGE-dbgsym beside each package that holds one, of files named by
  # the binary's build id (/usr/lib/debug/.build-id/xx/yyyy.debug), where
  # gdb and debuginfod look for them.
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libornavel${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # ldconfig runs from a trigger, not from the maintainer scripts that CPack
  # would write.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "process-wide node table with its node file and stream lists
A small C++17 library that a host application loads and calls. For the
life of the process it keeps a table of node identifiers and their data,
saves it to and merges it from the node file dispid.dat in a directory the
host names, makes GUID identifiers, and finds a node's identifier again in
two ordered stream lists.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libornavel-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${PROJECT_VERSION})")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "process-wide node table: development files
The header ornavel.h, the link to the shared library, a CMake package
(find_package(Ornavel)) and a pkg-config file (ornavel.pc), for building
hosts of the ornavel library.")

  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ornavel)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "looks into, checks and mends the node file dispid.dat
The ornavel tool lists, gets, finds, sets and removes entries of a node
file, checks what a host would lose loading it, exports and imports its
exact bytes, and runs a host's typical calls as a demo. It works through
the ornavel library's own reader, writer and table, a copy of which it
carries linked in: it needs no libornavel1.")

  # Each package's copyright and changelog, in the place Debian has for them:
  # in the packages only, not in an install from source.
  set(ornavel_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
  configure_file(cmake/debian/changelog.in ${ornavel_changelog} @ONLY)
  set(ornavel_copyright ${PROJECT_BINARY_DIR}/debian/copyright)
  configure_file(cmake/debian/copyright.in ${ornavel_copyright} @ONLY)
  add_custom_command(OUTPUT ${ornavel_changelog}.gz
    COMMAND gzip -9nc ${ornavel_changelog} > ${ornavel_changelog}.gz
    DEPENDS ${ornavel_changelog} VERBATIM)
  add_custom_target(ornavel_changelog ALL DEPENDS ${ornavel_changelog}.gz)
  foreach(component runtime development tool)
    string(TOUPPER ${component} upper)
    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${ornavel_copyright} ${ornavel_changelog}.gz DESTINATION ${doc}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)
