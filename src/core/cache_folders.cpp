#include "dorvel/core/cache_folders.hpp"

namespace dorvel::core {

CacheFolders cache_folders(const std::filesystem::path& state_dir) {
    const std::filesystem::path cache = state_dir / "cache";
    const std::filesystem::path line_source = cache / "reply" / "line-source";
    return {
        .citeproc = cache / "citeproc",
        .svg_embedded = cache / "svg-embedded",
        .svg_png = cache / "svg-png",
        .svg_docx_fallback = cache / "svg-png" / "docx-fallback",
        .equations = state_dir / kEquationCacheFolder,
        .line_source_pdf = line_source / "pdf",
        .line_source_extract = line_source / "extract",
        .line_source_inputs = line_source / "inputs",
        .reply_answers = cache / "reply" / "answers",
    };
}

}  // namespace dorvel::core
