# cmake -DREADME=<README.md> -DSOURCES=<file>[,<file>...] -DWORK_DIR=<folder> -P CheckReadmeExamplePlanted.cmake
# The README check passes on the README as it stands and fails, naming the
# drift, on a copy with one drift planted at a time: a line added to a shown
# snippet (code, a shell recipe, the desktop entry), a snippet that is no
# marked region, a shown region left out.
cmake_policy(VERSION 3.25)
file(READ ${README} readme)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(check ${CMAKE_CURRENT_LIST_DIR}/CheckReadmeExample.cmake)

# check(<name> <README text> <expected: PASS or a text the failure names>)
function(expect name text expected)
  file(WRITE ${WORK_DIR}/${name}.md "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DREADME=${WORK_DIR}/${name}.md -DSOURCES=${SOURCES} -P ${check}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "PASS")
    if(rc)
      message(FATAL_ERROR "${name}: the check fails on the README as it stands:\n${out}")
    endif()
  elseif(NOT rc)
    message(FATAL_ERROR "${name}: the check passes although the README drifted")
  else()
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the check failed without naming \"${expected}\":\n${out}")
    endif()
  endif()
  message(STATUS "${name}: as expected")
endfunction()

expect(as-it-stands "${readme}" PASS)

string(FIND "${readme}" "```cpp\n" first)
if(first EQUAL -1)
  message(FATAL_ERROR "README.md has no ```cpp block")
endif()
math(EXPR inside "${first} + 7")
string(SUBSTRING "${readme}" 0 ${inside} head)
string(SUBSTRING "${readme}" ${inside} -1 tail)
expect(line-added "${head}// a line the file does not have\n${tail}" "a cpp block that is no marked region")

# The recipes' blocks are held to their files as the code's are.
function(expect_line_added language line)
  string(FIND "${readme}" "```${language}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no ```${language} block")
  endif()
  string(LENGTH "```${language}\n" fence)
  math(EXPR at "${at} + ${fence}")
  string(SUBSTRING "${readme}" 0 ${at} head)
  string(SUBSTRING "${readme}" ${at} -1 tail)
  expect(line-added-${language} "${head}${line}\n${tail}" "a ${language} block that is no marked region")
endfunction()
expect_line_added(sh "export LD_LIBRARY_PATH=/opt/tavrin/lib")
expect_line_added(ini "MimeType=x-scheme-handler/com.example.MinimalHost;")

expect(snippet-added "${readme}\n```cpp\nint notInTheFile = 0;\n```\n" "a cpp block that is no marked region")

string(FIND "${tail}" "\n```\n" close)
math(EXPR close "${close} + 5")
string(SUBSTRING "${tail}" ${close} -1 after)
math(EXPR before "${first}")
string(SUBSTRING "${readme}" 0 ${before} head)
expect(region-left-out "${head}${after}" "README.md does not show the region")
