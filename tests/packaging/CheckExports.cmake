# cmake -DSOURCE_DIR=<repo> -DLIBRARIES=<lib.so>,<lib.so>,... -P CheckExports.cmake
# Fails when a shared library exports anything but the SDK's API: every
# dynamic symbol it defines must be the C interface or a name in namespace
# tavrin, no class that only src/ declares may appear (those stay hidden), and
# the API a host uses must be there, with the type information its own
# subclasses and casts need.
find_program(NM nm REQUIRED)
string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")

# Classes declared only under src/: none of them is API.
file(GLOB_RECURSE private_headers "${SOURCE_DIR}/src/*.hpp")
set(private_classes "")
foreach(header IN LISTS private_headers)
  file(STRINGS ${header} lines REGEX "^(class|struct) [A-Za-z_][A-Za-z0-9_]*( final)?( :.*)? ?\\{")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^(class|struct) ([A-Za-z_][A-Za-z0-9_]*).*" "\\2" name "${line}")
    list(APPEND private_classes ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES private_classes)
list(JOIN private_classes "|" private_pattern)

set(sdk_name "^(tavrin_|((typeinfo|typeinfo name|vtable|VTT|guard variable|TLS init function|TLS wrapper function) for |(non-virtual |virtual |covariant return )thunk to )?tavrin::)")
set(problems "")
set(exported "")
foreach(library IN LISTS LIBRARIES)
  get_filename_component(file ${library} NAME)
  execute_process(COMMAND ${NM} -D --defined-only -C ${library}
    OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" lines "${output}")
  set(count 0)
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^[0-9a-f]* *[A-Za-z] " "" symbol "${line}")
    math(EXPR count "${count} + 1")
    list(APPEND exported "${file}: ${symbol}")
    if(NOT symbol MATCHES "${sdk_name}")
      list(APPEND problems "${file} exports ${symbol}")
    else()
      # The name itself, without its parameters: an API member may take an
      # internal type, but no internal class may be exported.
      string(REGEX REPLACE "\\(.*" "" name "${symbol}")
      if(name MATCHES "tavrin::([A-Za-z0-9_]+::)*(${private_pattern})(::|$|<)")
        list(APPEND problems "${file} exports the internal ${symbol}")
      endif()
    endif()
  endforeach()
  message(STATUS "${file}: ${count} exported symbols")
endforeach()

# The API a host needs is there (the list above only proves nothing else is).
foreach(needed
    "libtavrinverify.so.*: tavrin_app_create"
    "libtavrinverify.so.*: tavrin_app_create_with_trust"
    "libtavrinverify.so.*: tavrin_app_create_checked"
    "libtavrinverify.so.*: tavrin::TavrinVerifyApp::create"
    "libtavrinverify.so.*: typeinfo for tavrin::TavrinVerifyService"
    "libtavrinverify.so.*: typeinfo for tavrin::Error"
    "libtavrinverify.so.*: vtable for tavrin::RunLoop"
    "libtavrinverify.so.*: tavrin::platform::install"
    "libtavrinverify_sim.so.*: typeinfo for tavrin::platform::Screens"
    "libtavrinverify_linux.so.*: tavrin::linux_::makePlatform"
    "libtavrinverify_sim.so.*: tavrin::sim::makeDevice"
    "libtavrinverify_sim.so.*: typeinfo for tavrin::sim::SimScreens"
    "libtavrinverify_gtk.so.*: tavrin::gtk::makePlatform")
  string(REPLACE "." "\\." pattern "${needed}")
  string(REPLACE "\\.*" "[.0-9]*" pattern "${pattern}")
  set(found FALSE)
  foreach(entry IN LISTS exported)
    if(entry MATCHES "^${pattern}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    list(APPEND problems "missing export: ${needed}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Shared library exports that are not the SDK's API:\n  ${text}")
endif()
