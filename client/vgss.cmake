# Security-mechanism layer: the mechanism map from the administration data
# model is a library of its own that no deliverable links yet (it needs the
# data model's entity walk). Include this file before tarnw_tests(); the
# settings of the layer's tests are applied at the end of the folder.
tarnw_unit_library(tarnw_vgssmap vgssmap DEPS tarnw_client)

function(tarnw_vgss_tests)
  # The plug-ins the layer loads by path (built by the mechanism rules) and
  # the client catalogue.
  foreach(t tarnw_client_vgss_test tarnw_client_testbundle_test)
    if(TARGET ${t})
      add_dependencies(${t} tarnw_mech_anonymous tarnw_testmech catalogue_oxtwl20i_cat)
      target_link_libraries(${t} PRIVATE dl)
      target_compile_definitions(${t} PRIVATE
        TARNW_ANON_MECHANISM="$<TARGET_FILE:tarnw_mech_anonymous>"
        TARNW_TEST_MECHANISM="$<TARGET_FILE:tarnw_testmech>")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL tarnw_vgss_tests)

# The generator of the IANA alias table (client/ccaliastab.cpp), built in the
# test tree and run by hand: ccaliasgen > client/ccaliastab.cpp
if(TARNW_TEST_BUILD)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CCALIAS_ICU REQUIRED IMPORTED_TARGET icu-uc)
  add_executable(ccaliasgen tools/ccaliasgen.cpp)
  target_link_libraries(ccaliasgen PRIVATE tarnw_runtime PkgConfig::CCALIAS_ICU)
endif()
