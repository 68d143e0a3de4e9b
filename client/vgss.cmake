# Security-mechanism layer: the mechanism map from the administration data
# model is a library of its own, linked by the test server. The settings of
# the layer's tests are applied at the end of the folder, wherever this file
# is included.
tarnw_unit_library(tarnw_vgssmap vgssmap DEPS tarnw_client tarnw_admin_wire)

include(${PROJECT_SOURCE_DIR}/mechanisms/mechanism.cmake)
function(tarnw_vgss_tests)
  # The plug-ins the layer loads by path and the client catalogue.
  foreach(t tarnw_client_vgss_test tarnw_client_testbundle_test)
    tarnw_uses_mechanisms(${t})
    if(TARGET ${t})
      add_dependencies(${t} catalogue_oxtwl20i_cat)
    endif()
  endforeach()
  if(TARGET tarnw_client_vgssmap_test AND TARGET tarnw_vgssmap)
    target_link_libraries(tarnw_client_vgssmap_test PRIVATE tarnw_vgssmap)
  endif()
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

# The tests that start the client core read the built client catalogue.
function(tarnw_core_tests)
  foreach(t tarnw_client_cccntxt_test tarnw_client_cctrans_test tarnw_client_strbag_test)
    if(TARGET ${t})
      add_dependencies(${t} catalogue_oxtwl20i_cat)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL tarnw_core_tests)
