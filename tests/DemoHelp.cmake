# cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<folder> -DNODE=<node> -P DemoHelp.cmake
# `./run demo --help` on a fresh clone, before anything is installed: a copy
# of `run` and the verifier's own files without its npm packages (the copy
# lies where no node_modules folder above it can stand in). The help is
# printed; a session asked for there says what is missing.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/examples/verifier)
file(COPY ${SOURCE_DIR}/run DESTINATION ${WORK_DIR})
file(GLOB verifier_files ${SOURCE_DIR}/examples/verifier/*.js ${SOURCE_DIR}/examples/verifier/*.html
  ${SOURCE_DIR}/examples/verifier/*.json)
file(COPY ${verifier_files} DESTINATION ${WORK_DIR}/examples/verifier)

set(problems "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_PATH ${WORK_DIR}/run demo --help
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(rc OR NOT output MATCHES "usage: \\./run demo" OR NOT output MATCHES "--scenario NAME")
  list(APPEND problems "./run demo --help (exit ${rc}) did not print the options:\n${output}${errors}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=NODE_PATH ${NODE} examples/verifier/demo.js --scenario failure
  WORKING_DIRECTORY ${WORK_DIR}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT errors MATCHES "The verifier's npm packages are not installed")
  list(APPEND problems "a session without the npm packages (exit ${rc}) did not say they are missing:\n${output}${errors}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${text}")
endif()
