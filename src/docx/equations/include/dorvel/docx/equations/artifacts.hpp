// What one conversion of one equation gives, and the acceptance test that
// every result passes before it is stored or embedded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx::equations {

using Bytes = std::vector<std::uint8_t>;

struct MathTypeArtifacts {
    Bytes ole;  // the MathType OLE compound file
    Bytes wmf;  // the placeable Windows Metafile preview
    // The renderer's or the helper's metrics; an object once validated.
    core::MetadataValue metadata = core::MetadataValue::object();
    bool from_cache = false;
    // The object and the preview as the DOCX writer deflates them, once
    // made (the cache keeps them so): the package copies them as they are
    // instead of deflating thousands of parts on every build.
    std::shared_ptr<const DeflatedStream> ole_deflated;
    std::shared_ptr<const DeflatedStream> wmf_deflated;
};

// Checks, in this order: a compound file that carries "DSMT"; a placeable
// WMF header with a resolution and a non-empty box; an object as metadata;
// a record stream that sets the window origin and extent. The error names
// the first failed check.
Status validate_mathtype_artifacts(const MathTypeArtifacts& artifacts);

}  // namespace dorvel::docx::equations
