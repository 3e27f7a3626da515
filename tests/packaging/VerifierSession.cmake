# Included by the packaging scripts that run a host of the installed SDK.

# Fails unless `host` loads libtavrinverify_gtk from under `prefix`.
function(expect_installed_libraries host prefix what)
  execute_process(COMMAND ldd ${host} OUTPUT_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "libtavrinverify_gtk\\.so\\.0 => [^ ]+" gtk_library "${needed}")
  file(REAL_PATH ${prefix} real_prefix)
  if(NOT gtk_library MATCHES "=> (${prefix}|${real_prefix})/")
    message(FATAL_ERROR "${what} does not load the installed libtavrinverify_gtk:\n${needed}")
  endif()
endfunction()

# Has the verifier's demo (NODE, VERIFIER) run one whole session of
# `scenario` through `host` (further arguments go to the demo); fails unless
# the verifier judged it complete.
# Without the verifier's npm packages it skips ("SKIP: ..."), and fails when
# CI is set.
function(run_verifier_session host scenario what)
  if(NOT EXISTS ${VERIFIER}/node_modules)
    if(DEFINED ENV{CI} AND NOT "$ENV{CI}" MATCHES "^(|0|false)$")
      message(FATAL_ERROR "the verifier's npm packages are not installed (CI is set: a missing peer fails the run)")
    endif()
    message(STATUS "SKIP: the verifier's npm packages are not installed (run ./run test)")
    return()
  endif()
  execute_process(COMMAND ${NODE} ${VERIFIER}/demo.js --host ${host} --scenario ${scenario} ${ARGN}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
  message(STATUS "${output}")
  if(rc OR NOT output MATCHES "RESULT: the session completed as it should")
    message(FATAL_ERROR "${what} did not complete the verifier's ${scenario} session (exit ${rc})")
  endif()
endfunction()
