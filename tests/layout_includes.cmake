# Fails when the rooms under src/ reach the wrong way:
#  - a file outside src/cli includes a header of src/cli (under any of its
#    include folders): the rooms below the command line are used by it,
#    never the other way round;
#  - a file of a room below the build pipeline (every room but src/pipeline,
#    src/service, src/reply and src/cli) includes a header of src/pipeline:
#    the pipeline calls the finishing, equation and engine rooms, which
#    know nothing of it;
#  - a library source outside src/cli and src/platform (tests, benchmarks
#    and fuzzers aside) reads the process's environment (getenv,
#    platform::Environment::of_process): a library takes the variables
#    from the snapshot or the settings it is given, so that a test or the
#    long-lived service decides what it sees. PROCESS_READERS lists the
#    files that may still do (none);
#  - a library source below the command line (the same exemptions) writes
#    to the process's standard streams (std::cout, std::cerr, std::clog,
#    stdout, stderr, their descriptors, printf, puts, putchar, print_status,
#    print_line): a library hands its lines to the sink it is given, so that
#    the command decides where they go and the service's log or a test
#    sees them. STREAM_WRITERS lists the files that may, each with why;
#  - a library source below the command line calls
#    core::stderr_warning_sink: that is the console's sink, for src/cli to
#    give to the libraries, never one a library picks for itself;
#  - a library source below the command line (the same exemptions) asks
#    the process for its temporary folder (temp_directory_path), its
#    current directory (current_path), its PATH (find_on_path with the
#    name alone) or its wall clock (system_clock and high_resolution_clock,
#    which is the system clock here, time(), gettimeofday, CLOCK_REALTIME,
#    platform::unix_time_now, called or handed on): a library takes them
#    from the context or the environment snapshot it is given
#    (platform::temp_directory, the context's cwd, find_on_path with an
#    environment, a platform::WallClock), as it takes the variables. The
#    steady clock stays free: it only measures how long something takes
#    (deadlines, progress, timings) and never dates what a library keeps
#    or writes, so no test or service needs to decide what it reads;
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

# Files allowed to write to the standard streams below the command line:
#  - core/warning_sink.cpp defines stderr_warning_sink, the console's sink;
#  - core/regex.cpp: must_compile stops the program on a pattern written
#    into it that does not compile, a fault of the program with no caller
#    to report to, and prints the pattern's name before it aborts;
#  - core/tools/pack_runtime.cpp is a program run by the build, not a
#    library.
set(STREAM_WRITERS "core/warning_sink.cpp" "core/regex.cpp" "core/tools/pack_runtime.cpp")
set(stream_candidate "std::c|stdout|stderr|STDOUT_FILENO|STDERR_FILENO|printf|puts|putchar|print_status|print_line")
set(stream_writes "std::(cout|cerr|clog)|(^|[^A-Za-z0-9_])(stdout|stderr|STDOUT_FILENO|STDERR_FILENO)([^A-Za-z0-9_]|$)|(^|[^A-Za-z0-9_])(printf|vprintf|puts|putchar|print_status|print_line)[ \t]*\\(")
set(SINK_DEFINITION "core/warning_sink.cpp" "core/include/dorvel/core/warning_sink.hpp")
set(place_candidate "temp_directory_path|current_path|find_on_path|clock|time|gettimeofday|CLOCK_REALTIME")
set(place_reads "(^|[^A-Za-z0-9_])(temp_directory_path|current_path)[ \t]*\\(|(^|[^A-Za-z0-9_])find_on_path[ \t]*\\([^,()]*\\)")
string(APPEND place_reads "|(system_clock|high_resolution_clock)::now|(^|[^A-Za-z0-9_])unix_time_now([^A-Za-z0-9_]|$)")
string(APPEND place_reads "|(^|[^A-Za-z0-9_.>])(std::)?time[ \t]*\\([ \t]*(nullptr|NULL|0)?[ \t]*\\)|gettimeofday[ \t]*\\(|CLOCK_REALTIME")

# The code of one line, its character and string literals emptied and its
# comments removed, so that a message or a comment naming a stream is not
# taken for a write.
function(code_of line out)
  string(REGEX REPLACE "'([^'\\\\]|\\\\.)'" "''" line "${line}")
  string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" line "${line}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
  string(REGEX REPLACE "//.*$" "" line "${line}")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

room_header_names(cli cli_names)
room_header_names(pipeline pipeline_names)
set(above_pipeline "^(pipeline|service|reply|cli)/")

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
  if(NOT relative MATCHES "${below_cli}")
    file(STRINGS "${file}" candidates REGEX "${stream_candidate}")
    # The first such line of the file is named with it.
    set(stream_line "")
    set(sink_line "")
    foreach(line IN LISTS candidates)
      code_of("${line}" code)
      string(STRIP "${line}" shown)
      if(stream_line STREQUAL "" AND code MATCHES "${stream_writes}")
        set(stream_line "${shown}")
      endif()
      if(sink_line STREQUAL "" AND code MATCHES "stderr_warning_sink[ \t]*\\(")
        set(sink_line "${shown}")
      endif()
    endforeach()
    if(NOT stream_line STREQUAL "" AND NOT relative IN_LIST STREAM_WRITERS)
      string(APPEND offending "\n  src/${relative}: writes to the process's standard streams: ${stream_line}")
    endif()
    if(NOT sink_line STREQUAL "" AND NOT relative IN_LIST SINK_DEFINITION)
      string(APPEND offending "\n  src/${relative}: calls core::stderr_warning_sink, the console's sink: ${sink_line}")
    endif()
    file(STRINGS "${file}" place_lines REGEX "${place_candidate}")
    foreach(line IN LISTS place_lines)
      code_of("${line}" code)
      if(code MATCHES "${place_reads}")
        string(STRIP "${line}" shown)
        string(APPEND offending "\n  src/${relative}: asks the process for its temporary folder, current directory, PATH or clock: ${shown}")
        break()
      endif()
    endforeach()
  endif()
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    if(NOT relative MATCHES "^cli/" AND name IN_LIST cli_names)
      string(APPEND offending "\n  src/${relative}: ${name} (a header of the command line)")
    endif()
    if(NOT relative MATCHES "${above_pipeline}" AND name IN_LIST pipeline_names)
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
message(STATUS "No room includes a header above it or reads the process's environment, places or clock or writes to its streams below the command line, and every command file has at most ${MAX_COMMAND_LINES} lines")
