# Security-mechanism layer: what its tests need beyond the layer.
if(TARGET tarnw_client_vgss_test)
  # The plug-ins it loads by path (built by the mechanism rules).
  add_dependencies(tarnw_client_vgss_test tarnw_mech_anonymous tarnw_testmech catalogue_oxtwl20i_cat)
  target_link_libraries(tarnw_client_vgss_test PRIVATE dl)
  target_compile_definitions(tarnw_client_vgss_test PRIVATE
    TARNW_ANON_MECHANISM="$<TARGET_FILE:tarnw_mech_anonymous>"
    TARNW_TEST_MECHANISM="$<TARGET_FILE:tarnw_testmech>")
endif()
