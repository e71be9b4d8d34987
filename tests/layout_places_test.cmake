# Runs layout_includes.cmake over small source trees, one per row, and
# checks that a library asking the process for its temporary folder, its
# current directory, its PATH or its wall clock is named, while the same
# calls in the command line, the POSIX layer and tests, the forms that take
# the place from an environment or the clock from a caller, and the steady
# clock of a deadline, pass.
#   cmake -DSCRIPT=<layout_includes.cmake> -DWORK=<scratch folder> -P layout_places_test.cmake
cmake_minimum_required(VERSION 3.20)

# name | file under src/ | one line of code, without a semicolon (the list
# separator) | expected: "named" or "passes"
set(rows
  "temporary folder in a library|core/a.cpp|auto t = std::filesystem::temp_directory_path(ec)|named"
  "current directory in a library|reply/a.cpp|const fs::path cwd = fs::current_path(ec)|named"
  "process PATH in a library|assets/a.cpp|if (auto exe = platform::find_on_path(name)) use(*exe)|named"
  "PATH of an environment in a library|assets/a.cpp|if (auto exe = platform::find_on_path(name, env)) use(*exe)|passes"
  "temporary folder of an environment|core/a.cpp|DORVEL_TRY(dir, platform::temp_directory(env))|passes"
  "the command line reads the process|cli/a.cpp|Path cwd = fs::current_path(ec)|passes"
  "the POSIX layer reads the process|platform/a.cpp|return find_on_path(name)|passes"
  "a library's test reads the process|core/tests/a_test.cpp|auto t = fs::temp_directory_path()|passes"
  "a message naming the call|core/a.cpp|warn(\"no current_path() here\")|passes"
  "system clock in a library|docx/a.cpp|const auto t = std::chrono::system_clock::now()|named"
  "high-resolution clock in a library|math/a.cpp|auto t = std::chrono::high_resolution_clock::now()|named"
  "the platform's wall clock in a library|assets/a.cpp|const double now = platform::unix_time_now()|named"
  "a library handing the process's clock on|service/a.cpp|ServiceHost host{.now = platform::unix_time_now}|named"
  "time() in a library|tools/a.cpp|const auto t = std::time(nullptr)|named"
  "CLOCK_REALTIME in a library|core/a.cpp|clock_gettime(CLOCK_REALTIME, &ts)|named"
  "the clock a library is given|assets/a.cpp|const double now = fetcher.now()|passes"
  "a steady deadline in a library|service/a.cpp|const auto until = std::chrono::steady_clock::now() + wait|passes"
  "a member called time|core/a.cpp|const auto t = record.time()|passes"
  "the command line hands the clock down|cli/a.cpp|serve({.now = platform::unix_time_now})|passes"
  "the POSIX layer reads the clock|platform/a.cpp|::clock_gettime(CLOCK_REALTIME, &ts)|passes"
)

foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 code)
  list(GET fields 3 expected)
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(tree "${WORK}/${folder}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/src/${file}" "void f() {\n    ${code}\;\n}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${SCRIPT}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(named FALSE)
  if(NOT status EQUAL 0 AND err MATCHES "src/${file}: asks the process for its temporary folder, current directory, PATH or clock")
    set(named TRUE)
  endif()
  if(expected STREQUAL "named" AND NOT named)
    message(FATAL_ERROR "${name}: src/${file} was not named (exit ${status}):\n${err}")
  endif()
  if(expected STREQUAL "passes" AND NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: src/${file} was refused:\n${err}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
message(STATUS "The layout rule names every library that asks the process for its places or its clock")
