# Included by ctest (a TEST_INCLUDE_FILES script) for each test program:
# registers one test per GoogleTest suite, so a program starts once per
# suite instead of once per test. Expects `exe`, `name`, `labels`, `env` and
# `workdir` to be set by the caller.
execute_process(COMMAND "${exe}" --gtest_list_tests
  WORKING_DIRECTORY "${workdir}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  # A program that cannot list its tests must fail visibly, never vanish.
  add_test("${name}.listing" "${exe}" --gtest_list_tests)
  set_tests_properties("${name}.listing" PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end their name with a dot;
  # typed and parameterised suites may carry a comment after it.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${name}.${suite}" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${name}.${suite}" PROPERTIES
      LABELS "${labels}" ENVIRONMENT "${env}" WORKING_DIRECTORY "${workdir}")
  endif()
endforeach()
