# CPack pre-build script: the static libraries in the packages' staging tree
# lose their debug information (strip --strip-debug, as Debian's dh_strip
# does for static libraries); the shared ones are split by the DEB generator
# into the debug-symbols package.
find_program(TAVRIN_STRIP strip REQUIRED)
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.a")
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${TAVRIN_STRIP} --strip-debug --enable-deterministic-archives ${archive}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
list(LENGTH archives count)
message(STATUS "stripped the debug information of ${count} static libraries")
