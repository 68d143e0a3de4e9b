# The driver as the shared object a driver manager loads: oxtwl20.so in the
# driver directory <build>/Tarnfield.bundle/Contents/MacOS, beside the
# mechanism plug-ins (anonymous and OS logon), the message catalogues and
# the client configuration file oxtwl20.ini.
#
# The object exports the entry points of oxtwl20.map and nothing else:
# hidden visibility, the version script, the symbols of every static
# library kept local (--exclude-libs,ALL) and its own calls bound inside it
# (-Bsymbolic-functions), so that neither a driver manager nor another copy
# of the runtime (the mechanism plug-ins) can take them over. No driver
# manager library is linked: the driver calls none of the exported names.
# The start-up unit twlstart.cpp is linked here only.
set(TARNW_BUNDLE_DIR ${PROJECT_BINARY_DIR}/Tarnfield.bundle/Contents/MacOS)
set(tarnw_driver_map ${CMAKE_CURRENT_SOURCE_DIR}/oxtwl20.map)

# The driver library's objects go in whole: nothing inside the object
# refers to the exported names, so an archive would not give them. The
# grammar layer's classes (grammar/) join the same way: the object carries
# them although nothing calls them yet, and none of them is exported.
add_library(tarnw_oxtwl20 SHARED twlstart.cpp $<TARGET_OBJECTS:tarnw_driver>
            $<TARGET_OBJECTS:tarnw_grammar>)
set_target_properties(tarnw_oxtwl20 PROPERTIES
  PREFIX ""
  OUTPUT_NAME oxtwl20
  LIBRARY_OUTPUT_DIRECTORY ${TARNW_BUNDLE_DIR}
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${tarnw_driver_map})
target_link_libraries(tarnw_oxtwl20 PRIVATE tarnw_driver_stmtdef)
target_link_options(tarnw_oxtwl20 PRIVATE
  -Wl,--version-script=${tarnw_driver_map} -Wl,-Bsymbolic-functions
  -Wl,--exclude-libs,ALL -Wl,--no-undefined)

# The rest of the driver directory.
set(tarnw_driver_ini ${CMAKE_CURRENT_BINARY_DIR}/oxtwl20.ini)
file(WRITE ${tarnw_driver_ini}.in
  "[Logging]\nLogging=0\n\n"
  "[VGSS]\nAnonymous=Anonymous\nOSLogon=OSLogon\n\n"
  "[Anonymous]\nVGSSMechanismName=Anonymous\nVGSSProvider=Anonymous\n"
  "providerMechanismName=anonymous\nsharedObject=liboxvgan20.so\n"
  "sharedObjectInitialization=CVGSS_Anonymous_Init\n\n"
  "[OSLogon]\nVGSSMechanismName=OSLogon\nVGSSProvider=OSLogon\n"
  "providerMechanismName=OSLogon(Uid,Pwd)\nsharedObject=liboxvghu20.so\n"
  "sharedObjectInitialization=CVGSS_OSLogon_Init\n")
configure_file(${tarnw_driver_ini}.in ${tarnw_driver_ini} COPYONLY)
set(tarnw_bundle_files ${tarnw_driver_ini})
set(tarnw_bundle_deps)
foreach(cat oxtwl20i.cat oxtwl20i.mo oxutili.mo)
  string(MAKE_C_IDENTIFIER ${cat} tname)
  if(TARGET catalogue_${tname})
    list(APPEND tarnw_bundle_files ${PROJECT_BINARY_DIR}/messages/${cat})
    list(APPEND tarnw_bundle_deps catalogue_${tname})
  endif()
endforeach()
# The dialogs' nibs go into the bundle's resources.
set(TARNW_BUNDLE_RESOURCES ${PROJECT_BINARY_DIR}/Tarnfield.bundle/Contents/Resources)
set(tarnw_bundle_nibs ${CMAKE_CURRENT_SOURCE_DIR}/nibs/connect.nib ${CMAKE_CURRENT_SOURCE_DIR}/nibs/logon.nib)
add_custom_target(tarnw_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNW_BUNDLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARNW_BUNDLE_RESOURCES}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tarnw_bundle_nibs} ${TARNW_BUNDLE_RESOURCES}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${tarnw_bundle_files} ${TARNW_BUNDLE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnw_mech_anonymous>
          ${TARNW_BUNDLE_DIR}/liboxvgan20.so
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tarnw_mech_oslogon>
          ${TARNW_BUNDLE_DIR}/liboxvghu20.so
  COMMENT "Laying out the driver directory ${TARNW_BUNDLE_DIR}"
  VERBATIM)
add_dependencies(tarnw_bundle tarnw_oxtwl20 tarnw_mech_anonymous tarnw_mech_oslogon ${tarnw_bundle_deps})

if(TARNW_TEST_BUILD AND TARNW_DRIVER_MANAGER STREQUAL "iodbc")
  add_subdirectory(tests/iodbc)
elseif(TARNW_TEST_BUILD)
  add_subdirectory(tests/dm)
  add_subdirectory(tests/stress)
endif()
