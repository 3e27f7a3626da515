# cmake -DRUNNER=<QuickRun.cmake> -DPROGRAM=<planted program> -DWORK_DIR=<scratch folder>
#       -DNODE=<node> -DSUMMARY=<bench/summary.js> -P QuickRunPlanted.cmake
# Shows that the quick pass (QuickRun.cmake) fails where it should: it runs
# the planted program (PlantedBench.cpp) with one filter per case and expects
# the pass to succeed or to fail saying why. The clean case runs first, so a
# failure comes from the plant alone.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# <case> ~ <benchmark filter> ~ <expected: pass, or a regex the failure's output matches>
set(cases
  "clean ~ ^BM_RunsQuick$ ~ pass"
  "a benchmark's SkipWithError ~ ^BM_SkipsWithError$ ~ BM_SkipsWithError: FAILED planted failure"
  "one failure among clean ones ~ ^BM_(RunsQuick|SkipsWithError)$ ~ BM_SkipsWithError: FAILED planted failure"
  "a program that aborts ~ ^BM_Aborts$ ~ FAILED: it exited with"
  "no benchmark that runs ~ ^BM_NoSuchBenchmark$ ~ FAILED, no (benchmark ran|results)")

set(problems "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE " ~ " ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 filter)
  list(GET fields 2 expected)
  math(EXPR index "${index} + 1")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${PROGRAM} -DOUT=${WORK_DIR}/case-${index}.json -DNODE=${NODE}
            -DSUMMARY=${SUMMARY} -DARGS=--benchmark_filter=${filter} -P ${RUNNER}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "pass")
    # Where the pass skips (no Node.js), so does its test.
    if(result EQUAL 0 AND output MATCHES "-- SKIP: ")
      message(STATUS "${output}")
      return()
    elseif(NOT result EQUAL 0)
      message(FATAL_ERROR "the quick pass fails on the ${name} case:\n${output}")
    endif()
  elseif(result EQUAL 0)
    list(APPEND problems "the quick pass succeeds on ${name}:\n${output}")
  elseif(NOT output MATCHES "${expected}")
    list(APPEND problems "the quick pass fails on ${name} without saying \"${expected}\":\n${output}")
  else()
    message(STATUS "${name}: fails as it should")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
