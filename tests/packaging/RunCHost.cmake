# cmake -DSOURCE=<tests/c/CGtkHost.c> -DBINARY_DIR=<folder> -DPREFIX=<installed SDK> -DLIBDIR=lib
#       -DNODE=<node> -DVERIFIER=<examples/verifier> -P RunCHost.cmake
# A GTK host in C alone: compiled and linked by `cc` with the flags of the
# installed pkg-config files and nothing else (the run-time path to a
# non-system prefix from the files' own libdir), then run by the verifier
# through a whole session ("failure": tavrin.h declares no passkey relying
# party, so the scenario without passkeys).
file(REMOVE_RECURSE ${BINARY_DIR})
file(MAKE_DIRECTORY ${BINARY_DIR})
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
find_program(CC cc REQUIRED)
find_program(PKG_CONFIG pkg-config REQUIRED)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tavrinverify-gtk tavrinverify-sim
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir tavrinverify
  OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(host ${BINARY_DIR}/c_gtk_host)
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror ${SOURCE} -o ${host} ${flags} -Wl,-rpath,${libdir}
  COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ldd ${host} OUTPUT_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "libtavrinverify_gtk\\.so\\.0 => [^ ]+" gtk_library "${needed}")
file(REAL_PATH ${PREFIX} real_prefix)
if(NOT gtk_library MATCHES "=> (${PREFIX}|${real_prefix})/")
  message(FATAL_ERROR "the C host does not load the installed libtavrinverify_gtk:\n${needed}")
endif()

if(NOT EXISTS ${VERIFIER}/node_modules)
  if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false)$")
    message(FATAL_ERROR "the verifier's npm packages are not installed (CI is set: a missing peer fails the run)")
  endif()
  message(STATUS "SKIP: the verifier's npm packages are not installed (run ./run test)")
  return()
endif()
execute_process(COMMAND ${NODE} ${VERIFIER}/demo.js --host ${host} --scenario failure
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
message(STATUS "${output}")
if(rc OR NOT output MATCHES "RESULT: the session completed as it should")
  message(FATAL_ERROR "the C host did not complete the verifier's session (exit ${rc})")
endif()
