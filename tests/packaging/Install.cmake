# cmake -DBUILD_DIR=<build> -DPREFIX=<folder> -P Install.cmake
# A fresh install of the SDK into PREFIX, as a host's machine would have it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(policy ${PREFIX}/share/polkit-1/actions/com.tavrin.verify.device-owner.policy)
if(NOT EXISTS ${policy})
  message(FATAL_ERROR "the install lacks the device-owner prompt's polkit action ${policy}")
endif()
message(STATUS "installed into ${PREFIX}")
