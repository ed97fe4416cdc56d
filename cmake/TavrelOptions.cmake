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

# libFuzzer needs clang; other compilers get a replay-and-mutate driver.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TAVREL_HAVE_LIBFUZZER ON)
else()
  set(TAVREL_HAVE_LIBFUZZER OFF)
endif()

# tavrel_fuzz_coverage(<source folder>): in the sanitizer tree every static
# library of the folder carries libFuzzer's coverage instrumentation, so a
# fuzz target linked against it sees the code it drives. Programs and shared
# libraries stay plain; the fuzz targets add -fsanitize=fuzzer themselves.
function(tavrel_fuzz_coverage dir)
  if(NOT (TAVREL_HAVE_LIBFUZZER AND TAVREL_SANITIZE))
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()
