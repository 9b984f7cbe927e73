# A deliverable's bundle: its resource files, copied into <build>/share/pavonar/<deliverable>
# at build time and installed to <prefix>/share/pavonar/<deliverable>.
function(pavonar_bundle deliverable)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${deliverable}/*)
  set(outputs)
  foreach(f IN LISTS files)
    get_filename_component(name ${f} NAME)
    set(out ${PAVONAR_BUNDLE_ROOT}/${deliverable}/${name})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${out}
                       DEPENDS ${f} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(bundle_${deliverable} ALL DEPENDS ${outputs})
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_DATADIR}/pavonar/${deliverable})
endfunction()
