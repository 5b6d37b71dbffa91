# The resources of the Windows program: its application manifest, version information and
# icon (windows/qrpicture.rc.in), compiled with windres into TARGET.
#   qrpicture_resources(TARGET)
# The version is the project's; the icon is drawn at build time by windows/make_icon.tcl.
enable_language(RC)
find_program(QRPICTURE_TCLSH NAMES tclsh8.6 tclsh REQUIRED)

function(qrpicture_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(windows ${PROJECT_SOURCE_DIR}/windows)
  set(parts)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if(PROJECT_VERSION_${part} STREQUAL "")
      list(APPEND parts 0)
    else()
      list(APPEND parts ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN parts "." QRPICTURE_VERSION_4)
  list(JOIN parts "," QRPICTURE_VERSION_COMMAS)
  set(QRPICTURE_MANIFEST ${dir}/qrpicture.manifest)
  set(QRPICTURE_ICON ${dir}/qrpicture.ico)
  configure_file(${windows}/qrpicture.manifest.in ${QRPICTURE_MANIFEST} @ONLY)
  configure_file(${windows}/qrpicture.rc.in ${dir}/qrpicture.rc @ONLY)
  add_custom_command(OUTPUT ${QRPICTURE_ICON}
    COMMAND ${QRPICTURE_TCLSH} ${windows}/make_icon.tcl ${QRPICTURE_ICON}
    DEPENDS ${windows}/make_icon.tcl
    COMMENT "Drawing the program's icon")
  set_source_files_properties(${dir}/qrpicture.rc PROPERTIES
    OBJECT_DEPENDS "${QRPICTURE_ICON};${QRPICTURE_MANIFEST}")
  target_sources(${target} PRIVATE ${dir}/qrpicture.rc)
endfunction()
