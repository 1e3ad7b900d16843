# Windows resources of a shipped program: the icon Explorer, the taskbar and Qt's windows show
# (IDI_ICON1), the version information (Details tab, inventory tools) and the manifest.
#   vorl_windows_resources(TARGET "File description")
# Does nothing off Windows.
if(WIN32)
  enable_language(RC)
endif()
set(VORL_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR}/../windows)
set(VORL_ICON ${CMAKE_CURRENT_LIST_DIR}/../resources/icons/vorl-panel.ico)

function(vorl_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(VORL_RC_NAME ${name})
  set(VORL_RC_DESCRIPTION "${description}")
  set(VORL_RC_ICON ${VORL_ICON})
  set(VORL_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${VORL_WINDOWS_DIR}/program.manifest.in ${VORL_RC_MANIFEST} @ONLY)
  configure_file(${VORL_WINDOWS_DIR}/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # windres does not see the files the .rc names; a changed icon or manifest rebuilds it.
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${VORL_ICON};${VORL_RC_MANIFEST}")
endfunction()
