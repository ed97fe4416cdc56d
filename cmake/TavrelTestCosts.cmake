# tavrel_test_cost(<out var> <entry> <cost file>): the expected run time in
# seconds of a ctest entry, from lines "<entry> <seconds>" of the cost file
# ('#' starts a comment), or empty when the entry is not listed. Used when
# configuring and by ctest itself (cmake/TavrelGTestSuites.cmake), so it
# needs no policies: no IN_LIST.
function(tavrel_test_cost out entry file)
  get_property(text GLOBAL PROPERTY "TAVREL_TEST_COSTS_${file}")
  if(NOT text)
    file(READ "${file}" text)
    set(text "\n${text}\n")
    set_property(GLOBAL PROPERTY "TAVREL_TEST_COSTS_${file}" "${text}")
  endif()
  string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" quoted "${entry}")
  string(REGEX MATCH "\n${quoted}[ \t]+([0-9]+(\\.[0-9]*)?)[ \t]*(#[^\n]*)?\n" found "${text}")
  if(found)
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()
