# Read by CTest in the address build after the test programs' case lists
# (tests/CMakeLists.txt): settings for single cases.

# This case exits with a transfer still running on purpose; what the client
# holds at that moment is still allocated, which LeakSanitizer would report.
set(case integration.CurlHttpClientAtExit.AClientStillRunningAtExitLetsTheProcessExitCleanly)
list(FIND integration_CurlHttpClientTest_TESTS ${case} found)
if(found GREATER -1)
  set_tests_properties(${case} PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
endif()
