# cmake -DSOURCE_DIR=<examples/minimal-host> -DBINARY_DIR=<folder> -DPREFIX=<installed SDK>
#       -DCMAKE_GENERATOR=Ninja -DCXX_COMPILER= [-DLAUNCHER=ccache]
#       -DNODE=<node> -DVERIFIER=<examples/verifier> -P RunMinimalHost.cmake
# Builds the minimal host from its own CMakeLists against the installed SDK
# only (no package registry, no build tree), then has the verifier run
# whole sessions through it (the verifier's demo, on a private X server when
# there is no display): the default one, and a hand-off whose return link
# reaches the running host through its desktop entry and a second start. The
# host must complete each and end by itself.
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

include(${CMAKE_CURRENT_LIST_DIR}/VerifierSession.cmake)
# Its libraries are the installed ones (the build's RUNPATH points there).
expect_installed_libraries(${host} ${PREFIX} "the minimal host")
run_verifier_session(${host} success "the minimal host")
run_verifier_session(${host} handoff "the minimal host" --bundle-id com.example.minimalhost)
