# cmake -DREADME=<README.md> -DSOURCE=<examples/minimal-host/main.cpp> -P CheckReadmeExample.cmake
# The README's embedding section shows the minimal host's marked regions
# verbatim ("// README: <name>begin" to "// README: <name>end", their common
# indentation removed), so what it shows is what the packaging tests build
# and run.
file(READ ${README} readme)
file(READ ${SOURCE} source)
set(problems "")
foreach(region "" "session ")
  string(FIND "${source}" "// README: ${region}begin\n" start)
  string(FIND "${source}" "// README: ${region}end" stop)
  if(start EQUAL -1 OR stop EQUAL -1 OR stop LESS start)
    list(APPEND problems "${SOURCE} lacks the region \"// README: ${region}begin\" ... \"${region}end\"")
    continue()
  endif()
  string(LENGTH "// README: ${region}begin\n" marker)
  math(EXPR start "${start} + ${marker}")
  math(EXPR length "${stop} - ${start}")
  string(SUBSTRING "${source}" ${start} ${length} text)
  # The region ends at the start of the end marker's line.
  string(REGEX REPLACE "[ ]+$" "" text "${text}")
  # Its common indentation: that of its first line.
  string(REGEX MATCH "^[ ]+" indent "${text}")
  if(indent)
    string(REGEX REPLACE "(^|\n)${indent}" "\\1" text "${text}")
  endif()
  string(FIND "${readme}" "${text}" found)
  if(found EQUAL -1)
    list(APPEND problems "README.md does not show the minimal host's region \"${region}\" as it stands:\n${text}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
