# cmake -DBUILD_DIR=<build> -DPREFIX=<folder> -P Install.cmake
# A fresh install of the SDK into PREFIX, as a host's machine would have it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "installed into ${PREFIX}")
