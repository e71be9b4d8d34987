// The cell splitter of plain TeX "\cases", shared with the physics matrices.
#pragma once

#include "internal.hpp"

namespace dorvel::math {

struct AlignmentCells {
    std::vector<MixedPiece> pieces;
    bool separated = false;  // an "&" or a row break stood at the top level
};

// Cells parsed as math between their "&" separators (kept as text); row
// breaks are removed and do not end a cell.
Result<AlignmentCells> plain_cases_cells(ParserState& s, std::string_view body);

}  // namespace dorvel::math
