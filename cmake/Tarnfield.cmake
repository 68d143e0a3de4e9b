# Shared build rules of the layers.
#
# tarnw_layer(<target> [DEPS <libs...>] [LIBS <system libs...>] [EXCLUDE <regex>])
#   One static, position-independent library from every *.cpp directly in the
#   calling folder. Headers are included by their path from the top of the
#   tree ("runtime/errlib.h").
#
# tarnw_unit_library(<target> <unit...> [DEPS <libs...>] [LIBS <system libs...>])
#   A static library of its own from the named units (<unit>.cpp) of the
#   calling folder, for units that only some deliverables link (a layer's
#   tarnw_layer call excludes them). A unit whose file is missing is an error.
#
# tarnw_tests(<layer target> [LIBS <libs...>])
#   One GoogleTest binary per tests/*.cpp of the calling folder, linked with the
#   layer and the shared test support; every test gets a time-out. A test file
#   <unit>_test.cpp also links tarnw_<unit> when such a unit library exists.
#   Tests of the layers above the session layer also link its test server
#   library (tarnw_session_testsupport), defined once the session layer is.

# Headers generated when the build is configured (named message ids), found
# by their path under this folder ("messages/oxtwl20i_ids.h").
set(TARNW_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
include(${CMAKE_CURRENT_LIST_DIR}/MessageIds.cmake)

# The test tree fails on any warning, so that a new one cannot land.
if(TARNW_TEST_BUILD)
  add_compile_options(-Werror)
endif()

function(tarnw_layer target)
  cmake_parse_arguments(L "" "EXCLUDE" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${TARNW_GENERATED_DIR})
  target_link_libraries(${target} PUBLIC ${L_DEPS} ${L_LIBS})
endfunction()

function(tarnw_unit_library target)
  cmake_parse_arguments(U "" "" "DEPS;LIBS" ${ARGN})
  if(NOT U_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarnw_unit_library(${target}): no unit named")
  endif()
  set(srcs)
  foreach(u ${U_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp)
      message(FATAL_ERROR "tarnw_unit_library(${target}): no unit ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp")
    endif()
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${u}.cpp)
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${TARNW_GENERATED_DIR})
  target_link_libraries(${target} PUBLIC ${U_DEPS} ${U_LIBS})
endfunction()

set(TARNW_TEST_TIMEOUT 120)

function(tarnw_tests layer)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  if(NOT TARNW_TEST_BUILD)
    return()
  endif()
  set(layerlib)
  if(TARGET ${layer})
    set(layerlib ${layer})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  foreach(t ${tests})
    get_filename_component(name ${t} NAME_WE)
    set(exe ${layer}_${name})
    add_executable(${exe} ${t})
    string(REGEX REPLACE "_test$" "" unit ${name})
    set(extra)
    if(TARGET tarnw_${unit})
      set(extra tarnw_${unit})
    endif()
    if(TARGET tarnw_session_testsupport)
      list(APPEND extra tarnw_session_testsupport)
    endif()
    target_link_libraries(${exe} PRIVATE ${extra} ${layerlib} ${T_LIBS} tarnw_testsupport GTest::gtest GTest::gtest_main pthread)
    target_compile_definitions(${exe} PRIVATE
      TARNW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARNW_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe}
      PROPERTIES TIMEOUT ${TARNW_TEST_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
