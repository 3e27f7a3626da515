# cmake -DPROGRAM=<benchmark program> -DOUT=<JSON file> -DNODE=<node> -DSUMMARY=<bench/summary.js>
#       [-DWRAPPER=<program to run it through>] [-DPEERS=<tests/peers>] [-DARGS=<a,b,...>] -P QuickRun.cmake
# The quick pass over one benchmark program: every benchmark in it once, at
# the size TAVRIN_BENCH_QUICK asks for (a few rounds and iterations; those
# Google Benchmark times by itself run for a short minimum time), so a
# benchmark that no longer runs fails the tests. No figure is judged. The
# run fails when the program does not exit cleanly, or when bench/summary.js
# finds in its JSON a benchmark that failed (a SkipWithError leaves the
# program's exit code at 0) or none that ran.
# PEERS: the program starts Node peers from that folder. Without them (or
# without Node, which reads the JSON) it skips, and fails so when CI is set.
cmake_minimum_required(VERSION 3.25)

set(missing "")
if(NOT NODE OR NOT EXISTS "${NODE}")
  set(missing "Node.js is not installed")
elseif(PEERS AND NOT EXISTS "${PEERS}/node_modules")
  set(missing "the npm peers of ${PEERS} are not installed")
endif()
if(missing)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false)$")
    message(FATAL_ERROR "${missing} (CI is set: a missing peer fails the run)")
  endif()
  message(STATUS "SKIP: ${missing} (./run test installs them)")
  return()
endif()

string(REPLACE "," ";" args "${ARGS}")
file(REMOVE "${OUT}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TAVRIN_BENCH_QUICK=1
          ${WRAPPER} ${PROGRAM} --benchmark_min_time=0.01
          --benchmark_out=${OUT} --benchmark_out_format=json ${args}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "${output}")
execute_process(COMMAND ${NODE} ${SUMMARY} ${OUT}
  RESULT_VARIABLE summary_result OUTPUT_VARIABLE summary ERROR_VARIABLE summary)
message(STATUS "${summary}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} FAILED: it exited with ${result}")
endif()
if(NOT summary_result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} FAILED: a benchmark in it failed or none ran (above)")
endif()
