# cmake -DSOURCE_DIR=<examples/minimal-host> -DBINARY_DIR=<folder> -DPREFIX=<installed SDK>
#       -DCMAKE_GENERATOR=Ninja -DCXX_COMPILER= [-DLAUNCHER=ccache]
#       -DNODE=<node> -DVERIFIER=<examples/verifier> -P RunMinimalHost.cmake
# Builds the minimal host from its own CMakeLists against the installed SDK
# only (no package registry, no build tree), installs it as the README says
# (Recipes.sh install-host: into ~/.local, here a home of its own, and its
# desktop entry made the default handler of its return links), then has the
# verifier run whole sessions through the installed program, which must find
# the SDK without LD_LIBRARY_PATH (the verifier's demo, on a private X server
# when there is no display): the default one, and a hand-off whose return
# link reaches the running host through its desktop entry and a second start.
# The host must complete each and end by itself.
file(REMOVE_RECURSE ${BINARY_DIR})
set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
set(build_host ${BINARY_DIR}/build-host)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build_host} -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
          -DCMAKE_CXX_FLAGS=-Werror
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build_host} COMMAND_ERROR_IS_FATAL ANY)

# The install, as the README says, in a home of its own: no XDG folder set,
# no library path, ~/.local/bin on PATH as a login puts it (Debian's
# ~/.profile), where the desktop finds the program its entry names.
set(ENV{HOME} ${BINARY_DIR}/home)
file(MAKE_DIRECTORY $ENV{HOME}/.local/bin)
set(ENV{PATH} "$ENV{HOME}/.local/bin:$ENV{PATH}")
foreach(variable XDG_DATA_HOME XDG_CONFIG_HOME XDG_DATA_DIRS XDG_CONFIG_DIRS LD_LIBRARY_PATH)
  unset(ENV{${variable}})
endforeach()
execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/Recipes.sh install-host
  WORKING_DIRECTORY ${BINARY_DIR} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
set(host $ENV{HOME}/.local/bin/tavrin_minimal_host)
# The desktop takes the installed entry as the handler of the return links.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C gio mime x-scheme-handler/com.example.minimalhost
  OUTPUT_VARIABLE handler ERROR_VARIABLE handler COMMAND_ERROR_IS_FATAL ANY)
if(NOT handler MATCHES "Default application [^\n]*: com\\.example\\.minimalhost\\.desktop")
  message(FATAL_ERROR "the installed desktop entry is not the return links' handler:\n${handler}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/VerifierSession.cmake)
# The installed program loads the installed SDK's libraries (its RUNPATH
# names their folder) with no library path set.
expect_installed_libraries(${host} ${PREFIX} "the installed minimal host")
run_verifier_session(${host} success "the minimal host")
run_verifier_session(${host} handoff "the minimal host" --bundle-id com.example.minimalhost)
