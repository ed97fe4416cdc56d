# Own home and settings folders for one ctest entry, so that no test program
# sees what another left in the user's home or Qt's test-mode settings store
# (~/.qttest), and entries run independently in any order. Used at configure
# time and by the suite scripts that ctest runs (cmake/TavrelGTestSuites.cmake).
#
# tavrel_test_home_env(<out var> <homes root> <test name> <test's ENVIRONMENT>)
# makes <homes root>/<test>/home (HOME and USERPROFILE, with .config for
# XDG_CONFIG_HOME) and <homes root>/<test>/runtime (XDG_RUNTIME_DIR, 0700),
# and returns the ENVIRONMENT_MODIFICATION entries that point the entry at
# them. A variable the entry's own ENVIRONMENT sets is left to it.
function(tavrel_test_home_env out root name own_env)
  string(REGEX REPLACE "[^A-Za-z0-9._-]" "_" folder "${name}")
  if(NOT folder STREQUAL name)
    # Keep names that differ only in replaced characters apart.
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 8 hash)
    string(APPEND folder "-${hash}")
  endif()
  set(home "${root}/${folder}/home")
  set(runtime "${root}/${folder}/runtime")
  file(MAKE_DIRECTORY "${home}/.config" "${runtime}")
  file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(mods)
  foreach(pair IN ITEMS "HOME|${home}" "USERPROFILE|${home}" "XDG_CONFIG_HOME|${home}/.config"
                        "XDG_RUNTIME_DIR|${runtime}")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 var)
    list(GET pair 1 value)
    set(own FALSE)
    foreach(entry IN LISTS own_env)
      if(entry MATCHES "^${var}=")
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND mods "${var}=set:${value}")
    endif()
  endforeach()
  set(${out} "${mods}" PARENT_SCOPE)
endfunction()
