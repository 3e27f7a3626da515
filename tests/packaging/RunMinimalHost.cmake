# cmake -DSOURCE_DIR=<examples/minimal-host> -DBINARY_DIR=<folder> -DPREFIX=<installed SDK>
#       -DCMAKE_GENERATOR=Ninja -DCXX_COMPILER= [-DLAUNCHER=ccache]
#       -DNODE=<node> -DVERIFIER=<examples/verifier> -P RunMinimalHost.cmake
# Builds the minimal host from its own CMakeLists against the installed SDK
# only (no package registry, no build tree), then has the verifier run one
# whole session through it (the verifier's demo, on a private X server when
# there is no display): the host must complete it and end by itself.
file(REMOVE_RECURSE ${BINARY_DIR})
set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
          -DCMAKE_CXX_FLAGS=-Werror
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} COMMAND_ERROR_IS_FATAL ANY)
set(host ${BINARY_DIR}/tavrin_minimal_host)

# Its libraries are the installed ones (the build's RUNPATH points there).
execute_process(COMMAND ldd ${host} OUTPUT_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "libtavrinverify_gtk\\.so\\.0 => [^ ]+" gtk_library "${needed}")
if(NOT gtk_library MATCHES "=> ${PREFIX}/")
  message(FATAL_ERROR "the minimal host does not load the installed libtavrinverify_gtk:\n${needed}")
endif()

if(NOT EXISTS ${VERIFIER}/node_modules)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false)$")
    message(FATAL_ERROR "the verifier's npm packages are not installed (CI is set: a missing peer fails the run)")
  endif()
  message(STATUS "SKIP: the verifier's npm packages are not installed (run ./run test)")
  return()
endif()
execute_process(COMMAND ${NODE} ${VERIFIER}/demo.js --host ${host}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
message(STATUS "${output}")
if(rc OR NOT output MATCHES "RESULT: the session completed as it should")
  message(FATAL_ERROR "the minimal host did not complete the verifier's session (exit ${rc})")
endif()
