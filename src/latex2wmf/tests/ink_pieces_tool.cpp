// Prints the ink pieces of an SVG file (see ink_pieces.hpp), one a line:
// left, top, right, bottom in points. scripts/measure-latex-ink.sh
// measures LaTeX's own typesetting with it.
#include <cstdio>

#include "dorvel/testing/files.hpp"
#include "ink_pieces.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dorvel_ink_pieces FILE.svg\n");
        return 2;
    }
    auto pieces = dorvel::wmf::testing::ink_pieces(dorvel::testing::read_file(argv[1]));
    if (!pieces) {
        std::fprintf(stderr, "%s: %s\n", argv[1], pieces.error().display().c_str());
        return 1;
    }
    for (const auto& b : *pieces) std::printf("%.4f %.4f %.4f %.4f\n", b.left, b.top, b.right, b.bottom);
    return 0;
}
