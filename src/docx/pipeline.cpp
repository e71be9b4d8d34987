// The finishing pipeline: the one place that lists the passes, in the order
// they must run. Later passes rely on earlier ones (reply marking needs the
// equation tables laid out, the final check sees the finished document).
#include <array>

#include "dorvel/core/chapter_labels.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/docx/source_properties.hpp"

namespace dorvel::docx {
namespace {

struct FinishingState {
    DocxPackage& package;
    XmlNode& document;
    XmlNode& styles;
    const core::BuildMetadata& metadata;
    const core::WarningSink& warn;
    const FinishingTools& tools;
};

// Pictures print well at 300 dpi, the resolution of the explicit rasteriser
// too unless the settings choose another.
std::uint64_t fallback_dpi(const core::SettingValues& settings) {
    const double dpi = settings.docxSvgToPngDpi.value_or(300.0);
    return dpi >= 1.0 && dpi <= 2400.0 ? static_cast<std::uint64_t>(dpi) : 300;
}

struct FinishingStep {
    bool (*runs)(const DocxPassFlags&);
    Status (*run)(FinishingState&);
};

bool always(const DocxPassFlags&) { return true; }

constexpr std::array<FinishingStep, 23> kFinishingSteps = {{
    // unreadable pictures
    {always, [](FinishingState& s) { return replace_unreadable_pictures(s.package, s.document); }},
    // SVG fallbacks
    {always,
     [](FinishingState& s) {
         return add_svg_png_fallbacks(s.package, s.document, s.tools.svg_rasteriser,
                                      fallback_dpi(s.metadata.settings.values), s.warn);
     }},
    // native heading numbering
    {[](const DocxPassFlags& f) { return f.native_headings; },
     [](FinishingState& s) {
         return apply_native_heading_numbering(s.package, s.document, s.styles.children, s.tools.bookmark_seed);
     }},
    // author block
    {[](const DocxPassFlags& f) { return !f.skip_authors; },
     [](FinishingState& s) {
         return insert_author_block(s.package, s.document.children, s.styles, s.metadata.pandoc_metadata);
     }},
    // docxStyle formatting
    {always,
     [](FinishingState& s) -> Status {
         DORVEL_TRY_STATUS(apply_docx_styles(s.styles.children, s.metadata, s.warn));
         add_character_indent_lengths(s.styles);
         return {};
     }},
    // line numbering
    {always,
     [](FinishingState& s) -> Status {
         DORVEL_TRY(restart, line_number_restart(s.metadata.settings.values.docxShowLineNumbers));
         if (restart) set_line_numbering(s.document, *restart);
         return {};
     }},
    // page-number footer
    {always,
     [](FinishingState& s) {
         return add_page_number_footer(s.package, s.document, s.styles, s.metadata.settings.values.docxShowPageNumbers);
     }},
    // subfigure grids
    {always,
     [](FinishingState& s) -> Status {
         format_subfigure_grids(s.document.children, s.styles.children);
         return {};
     }},
    // table text style
    {always,
     [](FinishingState& s) -> Status {
         ensure_table_text_style(s.styles);
         return {};
     }},
    // compact style
    {always,
     [](FinishingState& s) -> Status {
         replace_compact_style(s.document.children, s.styles.children);
         return {};
     }},
    // equation markers
    {always,
     [](FinishingState& s) -> Status {
         apply_equation_metadata(s.document);
         return {};
     }},
    // table layout
    {always,
     [](FinishingState& s) -> Status {
         normalize_table_layout(s.document.children);
         return {};
     }},
    // table markers
    {always,
     [](FinishingState& s) -> Status {
         apply_table_metadata(s.document.children, s.warn);
         return {};
     }},
    // header row rule
    {always,
     [](FinishingState& s) -> Status {
         rule_below_header_rows(s.document.children, s.styles.children);
         return {};
     }},
    // equation layout tables
    {always,
     [](FinishingState& s) -> Status {
         format_equation_layout_tables(s.document.children);
         return {};
     }},
    // equation paragraphs
    {always, [](FinishingState& s) { return format_equation_paragraphs(s.document, s.styles); }},
    // reply marking
    {[](const DocxPassFlags& f) { return f.reply_marking; },
     [](FinishingState& s) -> Status {
         mark_reply_captions_and_tables(s.document, s.styles);
         return {};
     }},
    // citation style name
    {always,
     [](FinishingState& s) -> Status {
         const auto& csl = s.metadata.runtime_csl;
         return csl ? replace_custom_property_text(s.package, "csl", csl->resolved, csl->written) : Status{};
     }},
    // After every pass that writes text: it keeps a digest of the printed
    // front matter.
    // front matter properties
    {always,
     [](FinishingState& s) {
         add_front_matter_styles(s.styles, s.document);
         return store_front_matter(s.package, s.document, s.metadata.front_matter);
     }},
    // chapter numbers
    {always,
     [](FinishingState& s) -> Status {
         keep_chapter_numbers_whole(s.document, core::chapter_label_words(s.metadata.pandoc_metadata));
         return {};
     }},
    // bookmark names
    {always, [](FinishingState& s) { return give_bookmarks_valid_names(s.package, s.document); }},
    // unrendered syntax check
    {always, [](FinishingState& s) { return check_unrendered_pandoc_syntax(s.package, s.document); }},
    // property children
    {always, [](FinishingState& s) { return normalize_package_property_children(s.package, s.document, s.styles); }},
}};

constexpr std::string_view kDocumentPart = "word/document.xml";
constexpr std::string_view kStylesPart = "word/styles.xml";

}  // namespace

Result<std::optional<std::string>> line_number_restart(const core::LineNumberMode& mode) {
    if (const bool* on = std::get_if<bool>(&mode)) {
        if (!*on) return std::optional<std::string>();
        return line_number_restart_for_text("true");
    }
    return line_number_restart_for_text(std::get<std::string>(mode));
}

Status apply_docx_styles(std::vector<XmlNode>& styles, const core::BuildMetadata& metadata,
                         const core::WarningSink& warn) {
    const auto& entries = metadata.settings.values.docxStyle;
    if (!entries) return {};
    for (const auto& [style_name, properties] : *entries) {
        const auto source = metadata.docx_style_sources.find(style_name);
        DORVEL_TRY_STATUS(apply_docx_style_entry(
            styles, style_name, properties, warn,
            source != metadata.docx_style_sources.end() ? source->second : std::filesystem::path()));
    }
    return {};
}

Status wrap_finishing_error(Status result, const std::filesystem::path& output) {
    return std::move(result).context("DOCX post-processing failed: " + core::display_path(output));
}

Status finish_docx_package(DocxPackage& package, const core::BuildMetadata& metadata, const DocxPassFlags& flags,
                           const core::WarningSink& warn, const FinishingTools& tools,
                           std::optional<XmlNode>* document_out) {
    // The two parts nearly every pass edits are held as trees until all have
    // run; meanwhile their package entries keep Pandoc's bytes.
    DORVEL_TRY(document, parse_docx_part(package, kDocumentPart));
    DORVEL_TRY(styles, parse_docx_part(package, kStylesPart));
    FinishingState state{package, document, styles, metadata, warn, tools};
    for (const FinishingStep& step : kFinishingSteps) {
        if (step.runs(flags)) DORVEL_TRY_STATUS(step.run(state));
    }
    replace_docx_part(package, kStylesPart, styles);
    // A pass that goes on with the package takes the tree and writes the
    // part once, after its own changes, instead of the document being
    // written twice.
    if (document_out != nullptr) {
        *document_out = hand_over_docx_part(package, kDocumentPart, std::move(document));
    } else {
        replace_docx_part(package, kDocumentPart, document);
    }
    return {};
}

Status finalize_docx(const std::filesystem::path& input, const std::filesystem::path& output,
                     const core::BuildMetadata& metadata, const DocxPassFlags& flags, const core::WarningSink& warn,
                     const FinishingTools& tools) {
    DORVEL_TRY(package, read_docx_package(input));
    // The trees are gone before the package is written, which keeps the
    // peak memory of a long manuscript near one tree.
    DORVEL_TRY_STATUS(finish_docx_package(package, metadata, flags, warn, tools));
    return wrap_finishing_error(write_docx_package(package, output), output);
}

}  // namespace dorvel::docx
