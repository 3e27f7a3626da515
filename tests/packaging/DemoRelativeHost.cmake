# cmake -DSOURCE_DIR=<checkout> -DPREFIX=<installed SDK> -DCMAKE_GENERATOR=Ninja -DCXX_COMPILER=
#       [-DLAUNCHER=ccache] -P DemoRelativeHost.cmake
# `./run demo --host <path>` as a host developer types it: the minimal host
# built in a folder of its own outside the checkout, against the installed
# SDK, and named by a path relative to the folder the command runs in,
# which is not the checkout's. The runner must run that host through a whole
# session.
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(temp "$ENV{TMPDIR}")
else()
  set(temp /tmp)
endif()
string(RANDOM LENGTH 8 suffix)
file(REAL_PATH "${temp}/tavrin-relative-host-${suffix}" work)
file(REAL_PATH "${SOURCE_DIR}" checkout)
cmake_path(IS_PREFIX checkout "${work}" inside)
if(inside)
  message(FATAL_ERROR "the temporary folder ${work} is inside the checkout")
endif()
file(MAKE_DIRECTORY ${work})

set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/minimal-host -B ${work}/build -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${SOURCE_DIR}/run demo --host ./build/tavrin_minimal_host --scenario failure --cipher plain
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
message(STATUS "${output}")
set(problems "")
if(NOT output MATCHES "Running: ${work}/build/tavrin_minimal_host ")
  list(APPEND problems "the runner did not run ${work}/build/tavrin_minimal_host")
endif()
if(rc OR NOT output MATCHES "RESULT: the session completed as it should")
  list(APPEND problems "the session did not complete (exit ${rc})")
endif()
file(REMOVE_RECURSE ${work})
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "./run demo --host ./build/tavrin_minimal_host from ${work}:\n  ${text}")
endif()
