# Shows that tests/CheckFloors.cmake fails where it should: on a copy of the
# checked folders, each case plants one include that breaks a rule into one
# file, runs the check and expects it to fail naming that file and include.
# The copy as it is must pass first, so a failure comes from the plant alone.
# Run as
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch folder> -P CheckFloorsPlanted.cmake
cmake_minimum_required(VERSION 3.25)

set(copy "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${copy}/examples" "${copy}/cmake")
file(COPY "${SOURCE_DIR}/src" "${SOURCE_DIR}/include" "${SOURCE_DIR}/platform" DESTINATION "${copy}")
file(COPY "${SOURCE_DIR}/examples/" DESTINATION "${copy}/examples" PATTERN node_modules EXCLUDE)
file(COPY "${SOURCE_DIR}/cmake/FamilyHeaders.cmake" DESTINATION "${copy}/cmake")
include("${SOURCE_DIR}/cmake/FamilyHeaders.cmake")

function(run_check out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${copy} -P ${CMAKE_CURRENT_LIST_DIR}/CheckFloors.cmake
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

# The first file (checkout-relative, sorted) that matches a glob; files are
# found, not named, so the cases outlive renames.
function(first_of glob out)
  file(GLOB found RELATIVE "${copy}" "${copy}/${glob}")
  list(SORT found)
  list(LENGTH found count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no file matches ${glob}")
  endif()
  list(GET found 0 first)
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check fails on the unchanged copy:\n${output}")
endif()

first_of("src/core/*.cpp" core_source)
first_of("src/core/*.hpp" core_header)
first_of("src/controller/*.hpp" controller_header)
first_of("src/service/*.hpp" service_header)
first_of("include/tavrin/*.hpp" public_header)
first_of("platform/shared/*.cpp" shared_source)
first_of("platform/linux/*.cpp" linux_source)
first_of("platform/linux/*.hpp" linux_header)
first_of("platform/sim/*.cpp" sim_source)
first_of("platform/sim/*.hpp" sim_header)
first_of("platform/gtk/*.hpp" gtk_header)
first_of("examples/*/*.cpp" example_source)
list(GET TAVRIN_PRIVATE_FAMILY_HEADERS 0 private_family_header)
get_filename_component(gtk_header_name "${gtk_header}" NAME)
string(REGEX REPLACE "^src/" "" core_header_path "${core_header}")
string(REGEX REPLACE "^src/" "" controller_header_path "${controller_header}")
string(REGEX REPLACE "^src/" "" service_header_path "${service_header}")

# <file to plant into>|<include line>
set(cases
  # src/: a floor up, and into a family.
  "${core_source}|#include \"${controller_header_path}\""
  "${core_source}|#include \"${sim_header}\""
  # A public header reaching into src/.
  "${public_header}|#include \"${core_header_path}\""
  # A family including a sibling it does not build on, by path and relatively.
  "${sim_source}|#include \"${gtk_header}\""
  "${linux_source}|#include \"../gtk/${gtk_header_name}\""
  "${shared_source}|#include \"${linux_header}\""
  # A family including src/ beyond the core helpers.
  "${linux_source}|#include \"${service_header_path}\""
  # An example including the SDK's internals, or a header the SDK does not install.
  "${example_source}|#include <${core_header_path}>"
  "${example_source}|#include \"${private_family_header}\"")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  file(READ "${copy}/${file}" original)
  file(WRITE "${copy}/${file}" "${original}\n${line}\n")
  run_check(result output)
  file(WRITE "${copy}/${file}" "${original}")
  if(result EQUAL 0)
    list(APPEND failures "${file} with ${line}: the check passed")
  elseif(NOT output MATCHES "Includes that break the floor rule" OR NOT output MATCHES "${file} includes")
    list(APPEND failures "${file} with ${line}: the check failed for another reason:\n${output}")
  endif()
endforeach()

file(REMOVE_RECURSE "${copy}")
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Planted includes the floor check let through:\n  ${text}")
endif()
list(LENGTH cases count)
message(STATUS "the floor check caught all ${count} planted includes")
