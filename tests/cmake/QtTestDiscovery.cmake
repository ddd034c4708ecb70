# One ctest test per test function of a Qt Test executable, so that the slow
# end-to-end cases (each waits on a real pseudo-terminal and a simulator)
# run side by side under `ctest -j` rather than one executable after another.
#
#   panel_discover_qtests(TARGET [TIMEOUT seconds] [COST seconds] [ENVIRONMENT list]
#                         [FIXTURES fixtures required])
#
# COST is about how long the target's slowest case takes: ctest starts the
# costly cases first, so on a fresh build (no timings recorded yet) the long
# waits overlap the rest instead of starting last.
#
# The functions are listed when ctest starts, by running the executable with
# -functions, the same way gtest_discover_tests works in PRE_TEST mode. A
# test named TARGET_NOT_DISCOVERED fails when the listing does not work.
function(panel_discover_qtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;COST" "ENVIRONMENT;FIXTURES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_qtests.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "
set(exe \"$<TARGET_FILE:${target}>\")
set(environment \"${arg_ENVIRONMENT}\")
execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env \${environment} \"\${exe}\" -functions
  OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE result TIMEOUT 60)
string(REGEX MATCHALL \"[A-Za-z_][A-Za-z_0-9]*\\\\(\\\\)\" functions \"\${listing}\")
if(NOT result EQUAL 0 OR NOT functions)
  add_test(${target}_NOT_DISCOVERED \"${CMAKE_COMMAND}\" -E false)
endif()
foreach(function IN LISTS functions)
  string(REPLACE \"()\" \"\" function \"\${function}\")
  add_test(${target}.\${function} \"\${exe}\" \"\${function}\")
  set_tests_properties(${target}.\${function} PROPERTIES
    ENVIRONMENT \"\${environment}\" TIMEOUT ${arg_TIMEOUT} COST ${arg_COST}
    FIXTURES_REQUIRED \"${arg_FIXTURES}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
