# The include rules of docs/ARCHITECTURE.md ("Floors"), over every C and C++
# file in src/, include/tavrin/, platform/ and examples/. Fails on an include
# that breaks a rule, and on a folder or family it has no rule for. Run as
#   cmake -DSOURCE_DIR=<repo> -P CheckFloors.cmake
# An include is looked up as the compiler finds it: a quoted one first beside
# the including file, then (quoted or angled) in include/, src/ and the
# checkout's root. One found nowhere is a system or third-party header.
cmake_minimum_required(VERSION 3.25)

# src/: floors, bottom to top; an include never points up a floor. The facade
# is the sources directly in src/. Nothing in src/ includes platform/ or
# examples/.
set(floor_core 0)
set(floor_enums 1)
set(floor_model 1)
set(floor_socketio 1)
set(floor_interface 2)
set(floor_helper 2)
set(floor_api 3)
set(floor_realtime 3)
set(floor_handler 3)
set(floor_service 3)
set(floor_controller 4)
set(floor_facade 5)

# Every file's floor is its folder's: there is no list of exceptions.

# platform/: the families, and the sibling families each builds on. Every
# family also includes the public headers, its own folder and platform/shared
# (compiled into the core library), and from src/ only the core helpers below.
# webkit-extension is the bridge's module inside WebKit's web processes; the
# GTK web view reads the messages it writes (its protocol header).
set(families shared linux sim gtk webkit-extension)
set(family_builds_on_gtk linux webkit-extension)
# The helpers of src/ a family may use: bottom-floor code without SDK state,
# which the core library exports for the families (OpenSsl.hpp is inline only).
set(family_core_helpers core/Base64.hpp core/ContentsOfURL.hpp core/Json.hpp core/OpenSsl.hpp
    core/TextEncoding.hpp)

# examples/: what a host writes, so only what the SDK installs: include/tavrin/
# and each family's headers (platform/<family>/*.hpp) but the private ones.
include(${SOURCE_DIR}/cmake/FamilyHeaders.cmake)

# The floor of a path relative to src/ ("service/FidoService.hpp"), or "".
function(floor_of path out)
  if(NOT path MATCHES "/")
    set(${out} ${floor_facade} PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/.*" "" folder "${path}")
    if(DEFINED floor_${folder})
      set(${out} ${floor_${folder}} PARENT_SCOPE)
    else()
      set(${out} "" PARENT_SCOPE)
    endif()
  endif()
endfunction()

# The checkout-relative path of what an include line of `file` names, or ""
# for a header from outside the checkout.
function(resolve_include file line out)
  string(REGEX MATCH "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]" match "${line}")
  set(name "${CMAKE_MATCH_2}")
  set(candidates)
  if(CMAKE_MATCH_1 STREQUAL "\"")
    get_filename_component(folder "${file}" DIRECTORY)
    list(APPEND candidates "${folder}/${name}")
  endif()
  list(APPEND candidates "include/${name}" "src/${name}" "${name}")
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${SOURCE_DIR}/${candidate}" AND NOT IS_DIRECTORY "${SOURCE_DIR}/${candidate}")
      cmake_path(NORMAL_PATH candidate)
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Why `file` may not include `target` (both checkout-relative), or "".
function(include_problem file target out)
  set(problem "")
  if(target MATCHES "^include/tavrin/")
    # The public headers are open to everyone.
  elseif(file MATCHES "^include/")
    set(problem "a public header includes only include/tavrin/")
  elseif(file MATCHES "^src/")
    if(NOT target MATCHES "^src/")
      set(problem "src/ includes only src/ and include/tavrin/")
    else()
      string(REGEX REPLACE "^src/" "" own_path "${file}")
      string(REGEX REPLACE "^src/" "" their_path "${target}")
      floor_of("${own_path}" own)
      floor_of("${their_path}" theirs)
      if(theirs STREQUAL "")
        set(problem "its folder has no floor")
      elseif(theirs GREATER own)
        set(problem "a floor up")
      endif()
    endif()
  elseif(file MATCHES "^platform/([^/]+)/")
    set(family "${CMAKE_MATCH_1}")
    set(allowed_folders ${family} shared ${family_builds_on_${family}})
    set(allowed FALSE)
    if(target MATCHES "^platform/([^/]+)/")
      if(CMAKE_MATCH_1 IN_LIST allowed_folders)
        set(allowed TRUE)
      endif()
    elseif(target MATCHES "^src/(.+)$")
      if(CMAKE_MATCH_1 IN_LIST family_core_helpers)
        set(allowed TRUE)
      endif()
    endif()
    if(NOT allowed)
      list(REMOVE_DUPLICATES allowed_folders)
      list(JOIN allowed_folders ", " folders)
      list(JOIN family_core_helpers ", " helpers)
      set(problem "platform/${family} includes only include/tavrin/, platform/{${folders}} and the core helpers (${helpers})")
    endif()
  elseif(file MATCHES "^(examples/[^/]+)/")
    set(example "${CMAKE_MATCH_1}")
    set(allowed FALSE)
    if(target MATCHES "^${example}/")
      set(allowed TRUE)
    elseif(target MATCHES "^platform/([^/]+)/[^/]+\\.hpp$")
      if(CMAKE_MATCH_1 IN_LIST families AND NOT target IN_LIST TAVRIN_PRIVATE_FAMILY_HEADERS)
        set(allowed TRUE)
      endif()
    endif()
    if(NOT allowed)
      set(problem "an example includes only its own folder and installed headers (include/tavrin/, platform/<family>/*.hpp but cmake/FamilyHeaders.cmake)")
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

set(problems "")

set(globs)
foreach(area src include/tavrin platform examples)
  foreach(suffix hpp cpp h c)
    list(APPEND globs "${SOURCE_DIR}/${area}/*.${suffix}")
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" ${globs})
list(FILTER files EXCLUDE REGEX "/node_modules/")
list(SORT files)

foreach(file IN LISTS files)
  if(file MATCHES "^src/")
    string(REGEX REPLACE "^src/" "" path "${file}")
    floor_of("${path}" own)
    if(own STREQUAL "")
      list(APPEND problems "${file}: folder has no floor in tests/CheckFloors.cmake")
      continue()
    endif()
  elseif(file MATCHES "^platform/([^/]+)/")
    if(NOT CMAKE_MATCH_1 IN_LIST families)
      list(APPEND problems "${file}: family has no rule in tests/CheckFloors.cmake")
      continue()
    endif()
  elseif(file MATCHES "^platform/")
    list(APPEND problems "${file}: platform/ holds families only")
    continue()
  elseif(file MATCHES "^examples/[^/]+$")
    list(APPEND problems "${file}: an example lives in a folder of its own")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    resolve_include("${file}" "${line}" target)
    if(target STREQUAL "")
      continue()
    endif()
    include_problem("${file}" "${target}" problem)
    if(problem)
      list(APPEND problems "${file} includes ${target}: ${problem}")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Includes that break the floor rule:\n  ${text}")
endif()
