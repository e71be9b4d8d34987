// Every cache folder of a project, named in one place under the project's
// state folder (project_state_dir). Code that needs a cache takes its folder
// from here, so that no cache is found by walking up from another one and
// moving one folder cannot leave another behind.
#pragma once

#include <filesystem>
#include <string_view>

namespace dorvel::core {

// The equation cache under the state folder; its last part carries the
// version of the entries' form, which a new form changes.
inline constexpr std::string_view kEquationCacheFolder = "cache/mathtype/native-v3";

struct CacheFolders {
    std::filesystem::path citeproc;             // citation results the engine reuses between builds
    std::filesystem::path svg_embedded;         // SVG pictures with their linked images inlined
    std::filesystem::path svg_png;              // SVG pictures rendered to PNG by the filters
    std::filesystem::path svg_docx_fallback;    // PNG fallbacks of the DOCX finishing, inside svg_png
    std::filesystem::path equations;            // converted equations
    std::filesystem::path line_source_pdf;      // line sources of reply letters printed to PDF
    std::filesystem::path line_source_extract;  // the text read from printed PDFs
    std::filesystem::path line_source_inputs;   // PDFs printed for a Markdown line source, by its inputs
    std::filesystem::path reply_answers;        // answers of reply letters' probe runs
};

// The cache folders of the project whose state folder is `state_dir`.
// Creates nothing.
CacheFolders cache_folders(const std::filesystem::path& state_dir);

}  // namespace dorvel::core
