# cmake -DPREFIX=<installed SDK> -DBINARY_DIR=<folder> -DCMAKE_GENERATOR=Ninja -P UnknownComponent.cmake
# A host that asks the installed CMake package for a component it does not
# have (a typo, a guess) is told which ones there are.
file(REMOVE_RECURSE ${BINARY_DIR})
file(WRITE ${BINARY_DIR}/source/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(UnknownComponent LANGUAGES CXX)
find_package(TavrinVerify 0.1 REQUIRED COMPONENTS sim gui)
]=])
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${BINARY_DIR}/source -B ${BINARY_DIR}/build -G ${CMAKE_GENERATOR}
          -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "find_package(TavrinVerify COMPONENTS sim gui) succeeded:\n${output}")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${output}")
if(NOT flat MATCHES "TavrinVerify has no component gui; its components are core, linux, sim, gtk")
  message(FATAL_ERROR "the configure failed without naming the valid components:\n${output}")
endif()
message(STATUS "refused, naming the valid components")
