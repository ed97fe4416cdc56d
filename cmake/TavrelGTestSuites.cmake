# Included by ctest (a TEST_INCLUDE_FILES script) for each test program:
# registers one test per GoogleTest suite, so a program starts once per
# suite instead of once per test. Expects `exe`, `name`, `labels`, `env`,
# `workdir` and `home_root` to be set by the caller; `resource_lock` and
# `locked_suites` (may be empty) name a lock and the suites that take it; `costs_file` (may be
# empty) gives the slow suites their expected run times. Each entry gets its own
# home folders below `home_root`.
include("${CMAKE_CURRENT_LIST_DIR}/TavrelTestHome.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/TavrelTestCosts.cmake")
execute_process(COMMAND "${exe}" --gtest_list_tests
  WORKING_DIRECTORY "${workdir}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  # A program that cannot list its tests must fail visibly, never vanish.
  add_test("${name}.listing" "${exe}" --gtest_list_tests)
  tavrel_test_home_env(home_env "${home_root}" "${name}.listing" "${env}")
  set_tests_properties("${name}.listing" PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}"
    ENVIRONMENT_MODIFICATION "${home_env}")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end their name with a dot;
  # typed and parameterised suites may carry a comment after it.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${name}.${suite}" "${exe}" "--gtest_filter=${suite}.*")
    tavrel_test_home_env(home_env "${home_root}" "${name}.${suite}" "${env}")
    set_tests_properties("${name}.${suite}" PROPERTIES
      LABELS "${labels}" ENVIRONMENT "${env}" ENVIRONMENT_MODIFICATION "${home_env}"
      WORKING_DIRECTORY "${workdir}")
    # ctest reads this file without the project's policies: no IN_LIST.
    list(FIND locked_suites "${suite}" locked)
    if(resource_lock AND locked GREATER -1)
      set_tests_properties("${name}.${suite}" PROPERTIES RESOURCE_LOCK "${resource_lock}")
    endif()
    if(costs_file)
      tavrel_test_cost(cost "${name}.${suite}" "${costs_file}")
      if(cost)
        set_tests_properties("${name}.${suite}" PROPERTIES COST ${cost})
      endif()
    endif()
  endif()
endforeach()
