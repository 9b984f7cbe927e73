# A deliverable's bundle: its resource files, copied into <build>/share/pavonar/<deliverable>
# at build time and installed to <prefix>/share/pavonar/<deliverable>.
#
#   pavonar_bundle(<deliverable> PROGRAM <target>)
#
# The program needs its bundle at run time, so building the program builds the bundle, and
# the program is told which files the bundle holds (PAVONAR_BUNDLE_FILES, comma-separated)
# to say which are missing.
function(pavonar_bundle deliverable)
  cmake_parse_arguments(ARG "" "PROGRAM" "" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${deliverable}/*)
  set(outputs)
  set(names)
  foreach(f IN LISTS files)
    get_filename_component(name ${f} NAME)
    set(out ${PAVONAR_BUNDLE_ROOT}/${deliverable}/${name})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${out}
                       DEPENDS ${f} VERBATIM)
    list(APPEND outputs ${out})
    list(APPEND names ${name})
  endforeach()
  add_custom_target(bundle_${deliverable} ALL DEPENDS ${outputs})
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_DATADIR}/pavonar/${deliverable})
  if(ARG_PROGRAM)
    add_dependencies(${ARG_PROGRAM} bundle_${deliverable})
    list(JOIN names "," names)
    target_compile_definitions(${ARG_PROGRAM} PRIVATE PAVONAR_BUNDLE_FILES="${names}")
  endif()
endfunction()
