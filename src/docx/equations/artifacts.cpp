#include "dorvel/docx/equations/artifacts.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "wmf_header.hpp"

namespace dorvel::docx::equations {

namespace {

constexpr std::array<std::uint8_t, 8> kCompoundSignature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::string_view kMathTypeTag = "DSMT";
// The placeable header and the 18-byte metafile header before the records.
constexpr std::size_t kFirstRecord = 40;
constexpr std::uint16_t kSetWindowOrigin = 0x020B;
constexpr std::uint16_t kSetWindowExtent = 0x020C;

}  // namespace

Status validate_mathtype_artifacts(const MathTypeArtifacts& artifacts) {
    const Bytes& ole = artifacts.ole;
    if (ole.size() < kCompoundSignature.size() ||
        !std::equal(kCompoundSignature.begin(), kCompoundSignature.end(), ole.begin()) ||
        std::search(ole.begin() + kCompoundSignature.size(), ole.end(), kMathTypeTag.begin(), kMathTypeTag.end()) ==
            ole.end())
        return Error("Generated OLE lacks the MathType compound payload");

    std::span<const std::uint8_t> wmf(artifacts.wmf);
    DORVEL_TRY_STATUS(read_placeable_header(wmf));
    if (!artifacts.metadata.is_object()) return Error("Equation metadata must be an object");
    if (wmf.size() < kFirstRecord) return Error("WMF record stream is missing");

    // A preview Word can replay needs its window mapping; without it the
    // picture would be drawn at an arbitrary scale.
    bool origin = false, extent = false;
    std::size_t at = kFirstRecord;
    while (wmf.size() - at >= 6) {
        std::uint64_t words = le_u32(wmf, at);
        std::uint16_t function = le_u16(wmf, at + 4);
        if (words < 3) return Error("WMF record has invalid size");
        if (words * 2 > wmf.size() - at) return Error("WMF record is truncated");
        if (function == kSetWindowOrigin) origin = true;
        if (function == kSetWindowExtent) extent = true;
        if (function == 0) break;
        at += words * 2;
    }
    if (!origin || !extent) return Error("WMF preview lacks replay window mapping");
    return {};
}

}  // namespace dorvel::docx::equations
