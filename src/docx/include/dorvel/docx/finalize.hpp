// Finishing the DOCX Pandoc wrote: the package is read, its document and
// styles parsed once, the finishing passes run in their fixed order, and the
// result written under a second path. This is the entry the DOCX build and
// the reply-letter build call.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx {

// The three switches of the finishing passes, named where they are set: the
// manuscript build sets native_headings from docxNativeCrossref; reply
// letters set skip_authors and reply_marking.
struct DocxPassFlags {
    bool skip_authors = false;     // the author block is not inserted
    bool reply_marking = false;    // captions and tables are marked for a reply letter
    bool native_headings = false;  // headings are numbered by a Word list
};

// What the finishing passes may use beyond the package and the settings.
struct FinishingTools {
    // Renders the PNG fallbacks of SVG pictures; without it SVG pictures stay
    // as Pandoc wrote them.
    std::function<Result<std::string>(const SvgRendering&)> svg_rasteriser;
    // The seed of the bookmark ids (the build draws it from its inputs or
    // DORVEL_BOOKMARK_SEED); none: bookmark_seed's own.
    std::optional<std::uint64_t> bookmark_seed;
};

// Reads `input` (never changed), runs the passes and writes `output`
// atomically. A failing pass ends the call with its own error and nothing is
// written; a failed write carries "DOCX post-processing failed: {output}".
// Warnings of the passes ("[DOCX] ...") go to `warn`.
Status finalize_docx(const std::filesystem::path& input, const std::filesystem::path& output,
                     const core::BuildMetadata& metadata, const DocxPassFlags& flags, const core::WarningSink& warn,
                     const FinishingTools& tools = {});

// The same on a package in memory: the passes change `package` in place,
// its document and styles parts included. Nothing is written. With
// `document` given, it receives the finished tree of the main document when
// the part written from it would read back as that very tree, and the
// package's part is then left empty for the caller to write from the tree
// (the equation pass takes both, and writes the part once); else `document`
// is left empty and the part written.
Status finish_docx_package(DocxPackage& package, const core::BuildMetadata& metadata, const DocxPassFlags& flags,
                           const core::WarningSink& warn, const FinishingTools& tools = {},
                           std::optional<XmlNode>* document = nullptr);

// The restart value of docxShowLineNumbers: none for false and the words that
// switch numbering off. Error: "Unsupported docxShowLineNumbers value: {}".
Result<std::optional<std::string>> line_number_restart(const core::LineNumberMode& mode);

// Writes every docxStyle entry into the styles (the children of "w:styles").
Status apply_docx_styles(std::vector<XmlNode>& styles, const core::BuildMetadata& metadata,
                         const core::WarningSink& warn);

// Success stays success; an error gets "DOCX post-processing failed: {output}".
Status wrap_finishing_error(Status result, const std::filesystem::path& output);

}  // namespace dorvel::docx
