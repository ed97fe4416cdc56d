find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

if(TAVREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# lld links the many sanitizer test programs in half the time of ld.bfd,
# and the release tree's programs too (gcc takes the same flag). Folders that
# set their own link options (the thread checker's) keep this one:
# TAVREL_LINKER_OPTIONS.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TAVREL_HAVE_LLD)
set(TAVREL_LINKER_OPTIONS)
if(TAVREL_HAVE_LLD)
  set(TAVREL_LINKER_OPTIONS -fuse-ld=lld)
  add_link_options(${TAVREL_LINKER_OPTIONS})
endif()

# libFuzzer needs clang; other compilers get a replay-and-mutate driver.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TAVREL_HAVE_LIBFUZZER ON)
else()
  set(TAVREL_HAVE_LIBFUZZER OFF)
endif()

# tavrel_all_folders(<out var> <folder>): the folder and every folder added
# below it, at any depth.
function(tavrel_all_folders out dir)
  set(all ${dir})
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    tavrel_all_folders(below ${sub})
    list(APPEND all ${below})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# In the sanitizer tree every static library of ours, test support included,
# carries libFuzzer's coverage instrumentation, so a fuzz target linked
# against it sees the code it drives, wherever the library's CMakeLists.txt
# lives. Programs and shared libraries stay plain; the fuzz targets add
# -fsanitize=fuzzer themselves. Runs once every folder has been added; the
# check_fuzz_coverage test fails when a static library of the built tree
# lacks the flag.
function(tavrel_fuzz_coverage_all)
  if(NOT (TAVREL_HAVE_LIBFUZZER AND TAVREL_SANITIZE))
    return()
  endif()
  tavrel_all_folders(dirs ${PROJECT_SOURCE_DIR})
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tavrel_fuzz_coverage_all)
