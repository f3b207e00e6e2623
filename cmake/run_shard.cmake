# Runs one shard of a GoogleTest program: every COUNT-th test of its list, starting at INDEX.
#   cmake -DPROGRAM=<test program> -DINDEX=<i> -DCOUNT=<n> -P run_shard.cmake
# The shard's tests are passed as a filter on the command line rather than through GoogleTest's
# sharding variables: those would reach a test that starts its own program again (with a filter
# for itself) and could leave that child with nothing to run. GTEST_FILTER, when set, narrows the
# list as it narrows any run.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests: ${rc}")
endif()
# Value-parameterised tests carry a comment with their parameter: only names are kept.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(position 0)
set(filter "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+\\.)$")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)$" AND suite)
    math(EXPR slot "${position} % ${COUNT}")
    if(slot EQUAL INDEX)
      string(APPEND filter ":${suite}${CMAKE_MATCH_1}")
    endif()
    math(EXPR position "${position} + 1")
  endif()
endforeach()
if(filter STREQUAL "")
  return() # a shard beyond the program's test count
endif()
string(SUBSTRING "${filter}" 1 -1 filter)
execute_process(COMMAND ${PROGRAM} --gtest_filter=${filter} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} (shard ${INDEX} of ${COUNT}): ${rc}")
endif()
