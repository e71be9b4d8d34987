# Fails when the rooms under src/ reach the wrong way:
#  - a file outside src/cli includes a header of src/cli (under any of its
#    include folders): the rooms below the command line are used by it,
#    never the other way round;
#  - a file of a room below the build pipeline (every room but src/build,
#    src/service, src/reply and src/cli) includes a header of src/build:
#    the pipeline calls the finishing, equation and engine rooms, which
#    know nothing of it;
#  - a library source outside src/cli and src/platform (tests, benchmarks
#    and fuzzers aside) reads the process's environment (getenv,
#    platform::Environment::of_process): a library takes the variables
#    from the snapshot or the settings it is given, so that a test or the
#    long-lived service decides what it sees. PROCESS_READERS lists the
#    files that may still do (none);
#  - a command file (src/cli/commands/*.cpp) is longer than
#    MAX_COMMAND_LINES lines: the commands parse their options, call the
#    rooms below and print; a command that grows past the bound has taken
#    in work that belongs to a room of its own.
#   cmake -DSOURCE_DIR=<checkout> [-DMAX_COMMAND_LINES=n] -P layout_includes.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT DEFINED MAX_COMMAND_LINES)
  set(MAX_COMMAND_LINES 220)
endif()

# The include names of the headers of one room.
function(room_header_names room out)
  file(GLOB_RECURSE headers LIST_DIRECTORIES false "${SOURCE_DIR}/src/${room}/*.hpp" "${SOURCE_DIR}/src/${room}/*.h")
  set(names "")
  foreach(header IN LISTS headers)
    if(header MATCHES "/include/(.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Files allowed to read the process's environment below the command line;
# none today. A file listed here must say why it cannot take a snapshot.
set(PROCESS_READERS "")
set(below_cli "^(cli|platform|testing)/|/(tests|bench|fuzz)/")

room_header_names(cli cli_names)
room_header_names(build build_names)
set(above_build "^(build|service|reply|cli)/")

file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/src/*")
set(offending "")
foreach(file IN LISTS sources)
  file(RELATIVE_PATH relative "${SOURCE_DIR}/src" "${file}")
  if(NOT relative MATCHES "\\.(c|cc|cpp|h|hpp|inc)$")
    continue()
  endif()
  if(NOT relative MATCHES "${below_cli}" AND NOT relative IN_LIST PROCESS_READERS)
    file(STRINGS "${file}" reads REGEX "getenv[ \t]*\\(|Environment::of_process[ \t]*\\(")
    if(reads)
      string(APPEND offending "\n  src/${relative}: reads the process's environment")
    endif()
  endif()
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    if(NOT relative MATCHES "^cli/" AND name IN_LIST cli_names)
      string(APPEND offending "\n  src/${relative}: ${name} (a header of the command line)")
    endif()
    if(NOT relative MATCHES "${above_build}" AND name IN_LIST build_names)
      string(APPEND offending "\n  src/${relative}: ${name} (a header of the build pipeline)")
    endif()
  endforeach()
endforeach()

file(GLOB commands LIST_DIRECTORIES false "${SOURCE_DIR}/src/cli/commands/*.cpp")
foreach(file IN LISTS commands)
  file(READ "${file}" text)
  string(REGEX MATCHALL "\n" ends "${text}")
  list(LENGTH ends count)
  if(count GREATER MAX_COMMAND_LINES)
    file(RELATIVE_PATH relative "${SOURCE_DIR}/src" "${file}")
    string(APPEND offending "\n  src/${relative}: ${count} lines, more than ${MAX_COMMAND_LINES}")
  endif()
endforeach()

if(offending)
  message(FATAL_ERROR "Rooms under src/ that reach the wrong way:${offending}")
endif()
message(STATUS "No room includes a header above it or reads the process's environment below the command line, and every command file has at most ${MAX_COMMAND_LINES} lines")
