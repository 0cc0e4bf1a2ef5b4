# Run after a test program is linked (cmake -P, from vt_add_gtest_runs): counts the program's
# test cases, listed by COMMAND (a ';'-list: the runner, then the program), into OUT. CTest
# makes the program's runs from the count (the file vt_add_gtest_runs writes), so a new case
# lands in one of them by itself, and a run more is made when the cases outgrow them.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${COMMAND} --gtest_list_tests
                OUTPUT_VARIABLE _listing RESULT_VARIABLE _status ERROR_VARIABLE _err)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "Listing the test cases of ${COMMAND} failed (${_status}):\n${_err}")
endif()
string(REPLACE ";" "," _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_cases 0)
foreach(_line IN LISTS _lines)
  # a case is indented under its suite
  if(_line MATCHES "^  [^ ]")
    math(EXPR _cases "${_cases} + 1")
  endif()
endforeach()
file(WRITE "${OUT}" "set(_vt_cases ${_cases})\n")
