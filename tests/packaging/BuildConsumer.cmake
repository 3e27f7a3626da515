# cmake -DMODE=find_package|pkg-config|headers -DSOURCE_DIR=<tests/consumer>
#       -DBINARY_DIR=<folder> -DPREFIX=<installed SDK> -DLIBDIR=lib
#       -DCMAKE_GENERATOR=Ninja -DC_COMPILER= -DCXX_COMPILER= [-DLAUNCHER=ccache]
#       -P BuildConsumer.cmake
# Configures the consumer project afresh against the installed SDK only (no
# package registry, no build tree), builds it and runs its tests.
file(REMOVE_RECURSE ${BINARY_DIR})
set(ENV{PKG_CONFIG_PATH} "${PREFIX}/${LIBDIR}/pkgconfig")
set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONSUMER_MODE=${MODE}
          -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${launcher}
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --parallel 4 COMMAND_ERROR_IS_FATAL ANY)
if(NOT MODE STREQUAL "headers")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --output-on-failure WORKING_DIRECTORY ${BINARY_DIR}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
