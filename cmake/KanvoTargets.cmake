# Helpers that give every library, test and benchmark the same flags.

set(KANVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wcast-qual -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations -Wno-missing-field-initializers)
if(KANVO_WERROR)
  list(APPEND KANVO_WARNINGS -Werror)
endif()

# Each target's sources are compiled in batches of a few files: most of a file's compile time is
# spent on the same headers and template instances as its neighbours', so a cold build does that
# work once per batch. Every file must therefore keep its file-local names distinct from those of
# the other files of its folder. KANVO_UNITY_BUILD=OFF compiles file by file.
option(KANVO_UNITY_BUILD "Compile each target's sources in batches" ON)
set(KANVO_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per batch when KANVO_UNITY_BUILD is on")
# Test programs are compiled far more often than run and most of a test file's compile time is the
# GoogleTest and JSON templates it shares with its folder, so their batches are larger (one per
# folder for most). Libraries keep the smaller batches, which a change rebuilds faster.
set(KANVO_TEST_UNITY_BATCH_SIZE 20 CACHE STRING "Source files per batch of a test program")
if(KANVO_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes a file-local type used in a class of a header as a fault of the header; in a batch
  # every .cpp is such an included file, though the class is declared in its own .cpp's header.
  list(APPEND KANVO_WARNINGS -Wno-subobject-linkage)
endif()

# Line tables are enough for backtraces and cost far less to compile and link than full debug
# information; KANVO_FULL_DEBUG_INFO=ON brings full -g back for a debugging session.
# KANVO_NO_DEBUG_INFO=ON drops the line tables too, for a build nobody steps through or symbolizes
# (CI's ordinary build; its sanitizer build keeps them for the reports' lines).
option(KANVO_FULL_DEBUG_INFO "Full debug information in RelWithDebInfo builds" OFF)
option(KANVO_NO_DEBUG_INFO "No debug information in RelWithDebInfo builds" OFF)
if(KANVO_NO_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g0>)
elseif(NOT KANVO_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Test programs' own code is compiled at -O0 in optimised builds: about a quarter less compile time
# than -O1 for these template-heavy files (measured on the largest batches), while the code under
# test, the libraries, keeps the build type's level (the sanitizer build's libraries: -O1).
set(KANVO_TEST_CODE_OPTIMIZE -O0 CACHE STRING
    "Optimisation of the test programs' own code in optimised builds (empty: the build type's)")
set(KANVO_TEST_CODE_OPTIONS "")
if(KANVO_TEST_CODE_OPTIMIZE)
  set(KANVO_TEST_CODE_OPTIONS
      "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Release,MinSizeRel>>:${KANVO_TEST_CODE_OPTIMIZE}>")
endif()

# Benchmark programs' own code: empty keeps the build type's level, so a developer times optimised
# code. A build that only proves they compile (CI) passes -O0.
set(KANVO_BENCH_OPTIMIZE "" CACHE STRING
    "Optimisation of the benchmark programs' own code in optimised builds (empty: the build type's)")
set(KANVO_BENCH_CODE_OPTIONS "")
if(KANVO_BENCH_OPTIMIZE)
  set(KANVO_BENCH_CODE_OPTIONS
      "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo,Release,MinSizeRel>>:${KANVO_BENCH_OPTIMIZE}>")
endif()

# One precompiled header is built per kind of object and reused by every target of that kind,
# instead of one per target. GCC accepts a reused header only when the compile line matches in
# what matters to it (-fPIC against -fPIE, -pthread's _REENTRANT, FMT_SHARED from fmt::fmt), so
# libraries, test programs and other programs each get their own holder; benchmark programs too
# when their optimisation differs (-O sets __OPTIMIZE__).
set(KANVO_PCH_HEADERS
  $<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<fmt/format.h$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<optional$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<memory$<ANGLE-R>>
  $<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>)

add_library(kanvo_pch_lib STATIC "${CMAKE_SOURCE_DIR}/cmake/pch_holder.cpp")
add_executable(kanvo_pch_exe EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/cmake/pch_holder_main.cpp")
set(holders kanvo_pch_lib kanvo_pch_exe)
# The test programs' holder only where GoogleTest was looked for (scripts/fuzz builds without tests).
if(KANVO_BUILD_TESTS)
  add_executable(kanvo_pch_test EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/cmake/pch_holder_main.cpp")
  list(APPEND holders kanvo_pch_test)
endif()
if(KANVO_BUILD_BENCH AND KANVO_BENCH_OPTIMIZE)
  add_executable(kanvo_pch_bench EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/cmake/pch_holder_main.cpp")
  list(APPEND holders kanvo_pch_bench)
endif()
foreach(holder IN LISTS holders)
  target_link_libraries(${holder} PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_options(${holder} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KANVO_WARNINGS}>)
  target_precompile_headers(${holder} PRIVATE ${KANVO_PCH_HEADERS})
endforeach()
if(KANVO_BUILD_TESTS)
  target_link_libraries(kanvo_pch_test PRIVATE GTest::gtest GTest::gmock)
  # Its compile line must match the test programs' that reuse its header.
  target_compile_options(kanvo_pch_test PRIVATE ${KANVO_TEST_CODE_OPTIONS})
  target_precompile_headers(kanvo_pch_test PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>)
endif()
if(TARGET kanvo_pch_bench)
  target_compile_options(kanvo_pch_bench PRIVATE ${KANVO_BENCH_CODE_OPTIONS})
endif()

# kanvo_apply_flags(<target> [OWN_PCH | NO_PCH | TEST_PCH | BENCH_PCH])
# Warnings and the shared precompiled header. OWN_PCH is for targets whose compile line differs
# from the holders' (pkg-config's -pthread), NO_PCH for programs that do not use fmt or JSON.
function(kanvo_apply_flags target)
  cmake_parse_arguments(ARG "OWN_PCH;NO_PCH;TEST_PCH;BENCH_PCH" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KANVO_WARNINGS}>)
  if(KANVO_UNITY_BUILD)
    set(batch ${KANVO_UNITY_BATCH_SIZE})
    if(ARG_TEST_PCH)
      set(batch ${KANVO_TEST_UNITY_BATCH_SIZE})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
  get_target_property(type ${target} TYPE)
  if(ARG_NO_PCH)
    return()
  elseif(ARG_OWN_PCH)
    target_precompile_headers(${target} PRIVATE ${KANVO_PCH_HEADERS})
  elseif(ARG_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM kanvo_pch_test)
    target_compile_options(${target} PRIVATE ${KANVO_TEST_CODE_OPTIONS})
    if(KANVO_SANITIZE)
      # At -O1 with the instrumentation GCC 12 calls libstdc++'s own std::regex state (a
      # std::function moved out of a temporary) "maybe uninitialized" in the tests that use it.
      # It stays a warning there; the ordinary build keeps it an error.
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  elseif(ARG_BENCH_PCH AND TARGET kanvo_pch_bench)
    target_precompile_headers(${target} REUSE_FROM kanvo_pch_bench)
    target_compile_options(${target} PRIVATE ${KANVO_BENCH_CODE_OPTIONS})
  elseif(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM kanvo_pch_exe)
  else()
    target_precompile_headers(${target} REUSE_FROM kanvo_pch_lib)
  endif()
endfunction()

# kanvo_link_allocator(<target>)
# A parsed draft is a tree of many small nodes, made and dropped in one go: mimalloc serves and
# frees them in about two thirds of the time glibc's malloc takes (measured on the analysis
# benchmarks), and an arena per tree would need a JSON type of our own. Linked without
# --as-needed, since the program names none of its symbols and replaces malloc by linking it.
# With it comes the start-up switch to 2 MiB pages (src/platform/allocator/large_pages.cpp).
function(kanvo_link_allocator target)
  if(TARGET mimalloc)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" mimalloc "-Wl,--pop-state")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:kanvo_allocator_options>)
  endif()
endfunction()

# kanvo_library(<folder> SOURCES ... [DEPS ...] [OWN_PCH])
# Creates the static library kanvo_<folder>; includes resolve as "<folder>/header.h" from src/.
function(kanvo_library folder)
  cmake_parse_arguments(ARG "OWN_PCH" "" "SOURCES;DEPS" ${ARGN})
  set(target kanvo_${folder})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC fmt::fmt nlohmann_json::nlohmann_json Threads::Threads ${ARG_DEPS})
  if(ARG_OWN_PCH)
    kanvo_apply_flags(${target} OWN_PCH)
  else()
    kanvo_apply_flags(${target})
  endif()
endfunction()

# kanvo_tests(<folder> SOURCES ... [LIBS ...])
# One test executable per folder, registered in CTest with the label <folder>.
function(kanvo_tests folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target test_${folder})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE kanvo_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  kanvo_apply_flags(${target} TEST_PCH)
  kanvo_link_allocator(${target})
  if(KANVO_SANITIZE)
    # ctest starts the program once per test case. An instrumented position-independent program
    # applies some 260,000 relocations at each start (a fifth of it); a fixed-address one next to none.
    target_link_options(${target} PRIVATE -no-pie)
  endif()
  gtest_discover_tests(${target}
    PROPERTIES LABELS ${folder}
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()

# kanvo_bench(<name> SOURCES ... [LIBS ...] [SYSTEM_MALLOC])
# SYSTEM_MALLOC keeps glibc's malloc, for programs that read its own statistics.
function(kanvo_bench name)
  cmake_parse_arguments(ARG "SYSTEM_MALLOC" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  if(NOT ARG_SYSTEM_MALLOC)
    kanvo_link_allocator(bench_${name})
  endif()
  # bench/common holds what several benchmark programs share.
  target_include_directories(bench_${name} PRIVATE "${CMAKE_SOURCE_DIR}/bench")
  kanvo_apply_flags(bench_${name} BENCH_PCH)
  # Benchmarks are few and small, and their programs bring whole namespaces into scope.
  set_target_properties(bench_${name} PROPERTIES UNITY_BUILD OFF)
endfunction()
