# The Windows build's test suites are listed when ctest runs them, not when
# they are built (the build needs no Wine), and Wine gets longer than the
# 5 s GoogleTest allows by default to start a program and list its cases.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
function(gtest_discover_tests target)
  _gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 ${ARGN})
endfunction()
