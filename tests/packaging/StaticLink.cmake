# cmake -DSOURCE_DIR=<checkout> -DBINARY_DIR=<folder> -DPREFIX=<installed SDK> -DLIBDIR=lib
#       -P StaticLink.cmake
# The README's static link (Recipes.sh static-link) against an installed SDK
# that holds both the shared and the static libraries: the consumer's C++
# host (tests/consumer/host.cpp) must need no libtavrinverify*.so, and run:
# it opens a session on the simulated device and closes it.
file(REMOVE_RECURSE ${BINARY_DIR})
file(COPY ${SOURCE_DIR}/tests/consumer/host.cpp DESTINATION ${BINARY_DIR}/host)
file(COPY ${SOURCE_DIR}/tests/c/SilentListener.hpp DESTINATION ${BINARY_DIR}/c)
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
file(GLOB shared_libraries ${PREFIX}/${LIBDIR}/libtavrinverify*.so)
file(GLOB static_libraries ${PREFIX}/${LIBDIR}/libtavrinverify*.a)
if(NOT shared_libraries OR NOT static_libraries)
  message(FATAL_ERROR "${PREFIX}/${LIBDIR} does not hold both kinds of library")
endif()

execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/Recipes.sh static-link
  WORKING_DIRECTORY ${BINARY_DIR}/host COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
set(host ${BINARY_DIR}/host/host)
execute_process(COMMAND readelf --dynamic ${host} OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ldd ${host} OUTPUT_VARIABLE loaded COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(needed MATCHES "libtavrinverify" OR loaded MATCHES "libtavrinverify")
  message(FATAL_ERROR "the statically linked host needs the SDK's shared libraries:\n${dynamic}\n${loaded}")
endif()
execute_process(COMMAND ${host} RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
message(STATUS "${output}")
if(rc)
  message(FATAL_ERROR "the statically linked host failed (exit ${rc})")
endif()
