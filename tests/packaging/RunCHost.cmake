# cmake -DSOURCE=<tests/c/CGtkHost.c> -DBINARY_DIR=<folder> -DPREFIX=<installed SDK> -DLIBDIR=lib
#       -DNODE=<node> -DVERIFIER=<examples/verifier> -P RunCHost.cmake
# A GTK host in C alone: compiled and linked by `cc` with the flags of the
# installed pkg-config files and nothing else (the run-time path to a
# non-system prefix from the files' own libdir), then run by the verifier
# through the default session: every action, both passkey ceremonies
# verified for the relying party the host declares through
# tavrin_app_create_with_trust (the runner's --rp-id).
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

include(${CMAKE_CURRENT_LIST_DIR}/VerifierSession.cmake)
# Its libraries are the installed ones (the build's RUNPATH points there).
expect_installed_libraries(${host} ${PREFIX} "the C host")
run_verifier_session(${host} success "the C host")
