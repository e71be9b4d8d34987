# Shared compile settings and the helpers every library folder uses.

add_library(dorvel_options INTERFACE)
target_compile_options(dorvel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-missing-field-initializers>)
if(DORVEL_WARNINGS_AS_ERRORS)
  # GCC 12 at -O2 reports overlaps, bounds and uninitialised bytes inside
  # libstdc++'s inlined string and vector copies that its value-range
  # analysis cannot rule out (all 27 such warnings of the tree point into
  # /usr/include/c++/12); they stay warnings, every other one fails.
  target_compile_options(dorvel_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Werror -Wno-error=restrict -Wno-error=array-bounds
      -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow -Wno-error=stringop-overread>)
endif()
if(DORVEL_SANITIZE)
  target_compile_options(dorvel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(dorvel_options INTERFACE -fsanitize=address,undefined)
endif()
if(DORVEL_FUZZ)
  # Every library is instrumented for coverage so libFuzzer can steer into it.
  target_compile_options(dorvel_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(dorvel_options INTERFACE -fsanitize=address,undefined)
endif()

# dorvel_add_library(<name> SOURCES ... [DEPS ...])
# A static library with its public headers in include/ beside the CMakeLists.
function(dorvel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC dorvel_options ${ARG_DEPS})
endfunction()

# dorvel_add_test(<name> SOURCES ... [DEPS ...] [DEFINES ...])
# A GoogleTest executable registered with CTest test by test; it may use the
# shared fixtures of dorvel/testing/.
function(dorvel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;DEFINES" ${ARGN})
  if(NOT DORVEL_TESTS)
    # Declared but never built, so a folder may still set properties on it.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE dorvel_options dorvel_test_support ${ARG_DEPS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  # Tests may include the private headers of the library they test.
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    DORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}" ${ARG_DEFINES})
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
endfunction()

# dorvel_add_benchmark(<name> SOURCES ... [DEPS ...])
# A Google Benchmark executable; never run by CTest.
function(dorvel_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT DORVEL_BENCHMARKS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE dorvel_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE DORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# dorvel_add_fuzzer(<name> SOURCES ... [DEPS ...] [CORPUS dir])
# A libFuzzer target, built only in the fuzz configuration (clang, DORVEL_FUZZ=ON).
# scripts/test.sh runs each one for a bounded time over its seed corpus.
function(dorvel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT DORVEL_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE dorvel_options ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set(corpus "")
  if(ARG_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  endif()
  file(APPEND ${PROJECT_BINARY_DIR}/fuzz-targets.txt "${name}\t${corpus}\n")
  set_property(GLOBAL APPEND PROPERTY DORVEL_FUZZERS ${name})
endfunction()

if(DORVEL_FUZZ)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-targets.txt "")
endif()
