# Helpers that give every library, test and benchmark the same flags.

set(KANVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wcast-qual -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations -Wno-missing-field-initializers)
if(KANVO_WERROR)
  list(APPEND KANVO_WARNINGS -Werror)
endif()

function(kanvo_apply_flags target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KANVO_WARNINGS}>)
  target_precompile_headers(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<fmt/format.h$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>)
endfunction()

# kanvo_library(<folder> SOURCES ... [DEPS ...])
# Creates the static library kanvo_<folder>; includes resolve as "<folder>/header.h" from src/.
function(kanvo_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target kanvo_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads ${ARG_DEPS})
  kanvo_apply_flags(${target})
endfunction()

# kanvo_tests(<folder> SOURCES ... [LIBS ...])
# One test executable per folder, registered in CTest with the label <folder>.
function(kanvo_tests folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target test_${folder})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kanvo_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  kanvo_apply_flags(${target})
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${folder}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# kanvo_bench(<name> SOURCES ... [LIBS ...])
function(kanvo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  kanvo_apply_flags(bench_${name})
endfunction()
