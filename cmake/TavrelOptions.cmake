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
