# ornavel_version_resource(TARGET FILE TYPE DESCRIPTION): gives a Windows
# target a VERSIONINFO resource with the project's version.
function(ornavel_version_resource target file type description)
  set(ornavel_rc_file ${file})
  set(ornavel_rc_type ${type})
  set(ornavel_rc_description ${description})
  set(rc ${PROJECT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
