# Runs PROGRAM with ARGS (a ;-list) and passes when it ends with status 2, one line on standard error and
# nothing on standard output: how every benchmark and build-time program refuses a bad command line.
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REGEX MATCHALL "\n" newlines "${errors}")
list(LENGTH newlines lines)
if(NOT status EQUAL 2 OR NOT lines EQUAL 1 OR NOT output STREQUAL "")
  message(FATAL_ERROR "status ${status}, ${lines} line(s) on stderr: ${errors}stdout: ${output}")
endif()
message(STATUS "${errors}")
