# Runs PROGRAM (a build-time program that writes files) in an empty folder WORK: "--help" prints its usage
# and ends with status 0, an unknown option is refused with one line and status 2, and neither writes
# anything.
foreach(variable PROGRAM WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect_nothing_written words)
  file(GLOB written LIST_DIRECTORIES true ${WORK}/* ${WORK}/.*)
  if(written)
    message(FATAL_ERROR "${words} wrote ${written}")
  endif()
endfunction()

execute_process(COMMAND ${PROGRAM} --help WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output MATCHES "^usage: " OR NOT errors STREQUAL "")
  message(FATAL_ERROR "--help: status ${status}, stdout: ${output}stderr: ${errors}")
endif()
expect_nothing_written(--help)

execute_process(COMMAND ${PROGRAM} --no-such-option WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REGEX MATCHALL "\n" newlines "${errors}")
list(LENGTH newlines lines)
if(NOT status EQUAL 2 OR NOT lines EQUAL 1 OR NOT output STREQUAL "")
  message(FATAL_ERROR "--no-such-option: status ${status}, ${lines} line(s) on stderr: ${errors}stdout: ${output}")
endif()
expect_nothing_written(--no-such-option)
