# Build rules of the security-mechanism plug-ins.
#
# tarnw_mechanism(<target> NAME <file base> ENTRY <entry> SOURCES <files...>
#                 [DEPS <libs...>] [OUTPUT_DIR <dir>] [SYSTEM_FREE]
#                 [TEST_EXPORTS <names...>])
#   One MODULE library lib<file base>.so, loaded by path (no RTLD_GLOBAL),
#   that exports its entry and nothing else: hidden visibility, a version
#   script naming only the entry, and the symbols of every static library it
#   links kept local (--exclude-libs,ALL). Deliverable plug-ins go to
#   <build>/mechanisms, from where run.sh lays them into the driver
#   directory. SYSTEM_FREE plug-ins link nothing but the C library: they are
#   linked as C (no C++ runtime) and built without exceptions and RTTI;
#   outside the test tree (whose sanitizers add their own runtimes) the build
#   checks their needed libraries after linking. TEST_EXPORTS (test-tree
#   builds only) adds names to the version script, such as a seam of a
#   linked runtime unit, whose objects must then be among the SOURCES.
#
# tarnw_uses_mechanisms(<test target>)
#   A test that loads the anonymous and the test plug-in by path: built after
#   them, given their paths as TARNW_ANON_MECHANISM and TARNW_TEST_MECHANISM.
#   Usable from any folder (include this file there).

function(tarnw_mechanism target)
  cmake_parse_arguments(M "SYSTEM_FREE" "NAME;ENTRY;OUTPUT_DIR" "SOURCES;DEPS;TEST_EXPORTS" ${ARGN})
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR ${PROJECT_BINARY_DIR}/mechanisms)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  set(exports "    ${M_ENTRY};\n")
  foreach(name ${M_TEST_EXPORTS})
    string(APPEND exports "    ${name};\n")
  endforeach()
  file(WRITE ${script} "{\n  global:\n${exports}  local:\n    *;\n};\n")

  add_library(${target} MODULE ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    OUTPUT_NAME ${M_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIR}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,--exclude-libs,ALL -Wl,--as-needed)
  if(M_DEPS)
    target_link_libraries(${target} PRIVATE ${M_DEPS})
  endif()
  if(M_SYSTEM_FREE)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
    target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
    if(NOT TARNW_TEST_BUILD)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DALLOWED=libc.so.6
                -P ${PROJECT_SOURCE_DIR}/mechanisms/checkneeded.cmake
        VERBATIM)
    endif()
  endif()
endfunction()

function(tarnw_uses_mechanisms target)
  if(NOT TARGET ${target})
    return()
  endif()
  add_dependencies(${target} tarnw_mech_anonymous tarnw_testmech)
  target_link_libraries(${target} PRIVATE dl)
  target_compile_definitions(${target} PRIVATE
    TARNW_ANON_MECHANISM="$<TARGET_FILE:tarnw_mech_anonymous>"
    TARNW_TEST_MECHANISM="$<TARGET_FILE:tarnw_testmech>")
endfunction()
