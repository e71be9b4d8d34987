// The commands' lines on the console, the tool installer's among them: each
// is written whole and flushed at once, so progress lines keep their order
// with a child's output and with the error report. A failed write (a closed
// pipe, a full disk) cannot be reported anywhere better and is ignored.
#pragma once

#include <cstdio>
#include <string_view>

namespace dorvel::core {

inline void print_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// A status line on standard output ("[OK] ...", "[INFO] ...").
inline void print_status(std::string_view text) { print_line(stdout, text); }

}  // namespace dorvel::core
