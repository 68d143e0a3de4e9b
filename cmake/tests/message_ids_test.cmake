# Checks the named-message-id generator (cmake/MessageIds.cmake):
#   cmake -DWORK=<empty directory> -P message_ids_test.cmake
# Good sources give their names (less the base); a source without names
# builds; a malformed name, a name given twice, a name without its message
# or a message number given twice in one set fails with a clear text.
if(CASE)
  # One case, run in a child so that its failure can be seen.
  set(CMAKE_CURRENT_SOURCE_DIR ${WORK}/${CASE})
  set(TARNW_GENERATED_DIR ${WORK}/${CASE}/out)
  include(${CMAKE_CURRENT_LIST_DIR}/../MessageIds.cmake)
  tarnw_message_ids(src ids.h TEST_IDS_H)
  return()
endif()

function(write_case name a b)
  file(REMOVE_RECURSE ${WORK}/${name})
  file(WRITE ${WORK}/${name}/src/01-a.msg "${a}")
  file(WRITE ${WORK}/${name}/src/02-b.msg "${b}")
endfunction()

function(run_case name expect)
  execute_process(COMMAND ${CMAKE_COMMAND} -DWORK=${WORK} -DCASE=${name}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "case ${name} failed: ${err}")
    endif()
  elseif(rc EQUAL 0 OR NOT err MATCHES "${expect}")
    message(FATAL_ERROR "case ${name}: expected a failure saying '${expect}', got ${rc}: ${err}")
  endif()
endfunction()

set(head "$ A test catalogue.\n$ base 100\n$set 1\n")
write_case(good "${head}$ name T_ONE\n101 One.\n102 Two.\n$ name T_FIVE\n$ name T_V\n105 Five.\n"
           "$ No names here.\n$set 1\n7 Seven.\n")
run_case(good ok)
file(READ ${WORK}/good/out/ids.h ids)
foreach(want "T_ONE = 1," "T_FIVE = 5," "T_V = 5," "/\\* 01-a.msg \\*/")
  if(NOT ids MATCHES "${want}")
    message(FATAL_ERROR "generated header lacks '${want}':\n${ids}")
  endif()
endforeach()
if(ids MATCHES "02-b.msg")
  message(FATAL_ERROR "a source without names gave a section:\n${ids}")
endif()

write_case(twice "${head}$ name T_ONE\n101 One.\n" "$set 1\n$ name T_ONE\n7 Seven.\n")
run_case(twice "T_ONE is given twice")
write_case(lower "${head}$ name t_one\n101 One.\n" "$set 1\n")
run_case(lower "malformed message name")
write_case(dangling "${head}$ name T_ONE\n$ a comment\n101 One.\n" "$set 1\n")
run_case(dangling "T_ONE names no message")
write_case(last "${head}101 One.\n$ name T_END\n" "$set 1\n")
run_case(last "T_END names no message")
write_case(number "${head}101 One.\n$ name T_TWO\n102 Two.\n" "$set 1\n102 Again.\n")
run_case(number "message 102 is given twice")
write_case(sets "${head}101 One.\n" "$set 2\n101 Other set.\n")
run_case(sets ok)
write_case(base "$ base 1x\n$set 1\n" "$set 1\n")
run_case(base "malformed base line")
message(STATUS "message id generator: all cases passed")
