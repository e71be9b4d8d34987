#include "dorvel/pipeline/engine_arguments.hpp"

#include "dorvel/core/paths.hpp"
#include "dorvel/core/unicode_text.hpp"

#include <algorithm>
#include <array>

namespace dorvel::pipeline {

namespace {

constexpr std::string_view kCrossref = "pandoc-crossref";
constexpr std::string_view kCiteproc = "citeproc";
constexpr std::string_view kMathtypeMarkers = "docx/mathtype_markers.lua";
// Sets a letter's numbered equation lines inline once they are marked.
constexpr std::string_view kReplyEquationLines = "docx/reply_equation_lines.lua";

constexpr std::array<std::string_view, 14> kDocxDefaultsFilters = {
    "docx/equation_revision_attr.lua",
    kMathtypeMarkers,
    "docx/native_crossrefs.lua",
    kCrossref,
    "shared/normalize_chinese_numbering.lua",
    "docx/native_crossrefs.lua",
    "shared/merge_table_cells.lua",
    "shared/paragraph_custom_styles.lua",
    "docx/inline_math_spacing.lua",
    kCiteproc,
    "docx/citation_number_range_delimiter.lua",
    "docx/native_citations.lua",
    "docx/italic_to_emphasis_style.lua",
    "docx/captionless_image_style.lua",
};

// Of the DOCX chain, the filters that decide the numbers a letter quotes
// (revision marks come off labelled equations before the cross-reference
// filter numbers them; Chinese section numbers get their dots after it)
// and, after the citation processor, how collapsed citation ranges read.
constexpr std::array<std::string_view, 3> kNumberingFilters = {"docx/equation_revision_attr.lua", kCrossref,
                                                               "shared/normalize_chinese_numbering.lua"};
constexpr std::array<std::string_view, 2> kCitationFilters = {kCiteproc, "docx/citation_number_range_delimiter.lua"};

// A DOCX's filters after the defaults file: the marker paragraphs the
// finishing passes read, then the SVG pictures.
constexpr std::string_view kDocxMetadata = "docx/docx_metadata.lua";
constexpr std::array<std::string_view, 2> kSvgFilters = {"docx/svg_embed_images.lua", "docx/svg_to_png.lua"};

constexpr std::array<std::string_view, 3> kImportFilters = {"mtef_parser.lua", "equation_tables.lua", "crossrefs.lua"};

void add_lua(std::vector<std::string>& args, const Path& filters_dir, std::string_view filter) {
    args.push_back("--lua-filter");
    args.push_back((filters_dir / filter).string());
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view filter) {
    return std::find(list.begin(), list.end(), filter) != list.end();
}

}  // namespace

std::span<const std::string_view> docx_defaults_filters() { return kDocxDefaultsFilters; }

std::string manuscript_reader_format(bool wide_text) {
    return wide_text ? "markdown+" + std::string(kEastAsianLineBreaks) : "markdown";
}

namespace {

// Whether a metadata text is one HTML style element, such as the page style
// sheet the HTML build puts into header-includes: Pandoc keeps a style
// element's content as it is, so its lines (with font names like "宋体")
// are never joined.
bool is_style_element(std::string_view text) {
    constexpr std::string_view kClose = "</style>";
    text = core::trim_unicode(text);
    return text.starts_with("<style") && text.ends_with(kClose) && text.find(kClose) == text.size() - kClose.size();
}

// A metadata text is read as Markdown, and only a text of more than one
// line gives a soft break for the East Asian pass to join.
bool joins_wide_lines(const core::MetadataValue& value) {
    if (const std::string* text = value.as_string())
        return text->find('\n') != std::string::npos && core::has_wide_character(*text) && !is_style_element(*text);
    if (const core::MetadataArray* items = value.as_array())
        return std::any_of(items->begin(), items->end(), joins_wide_lines);
    if (const core::MetadataObject* object = value.as_object()) {
        return std::any_of(object->begin(), object->end(),
                           [](const core::MetadataObject::Entry& entry) { return joins_wide_lines(entry.second); });
    }
    return false;
}

}  // namespace

bool holds_wide_text(std::string_view body, const core::MetadataValue& metadata) {
    return core::has_wide_character(body) || joins_wide_lines(metadata);
}

std::vector<std::string> engine_arguments(const EngineInputs& in) {
    std::vector<std::string> args = {
        "--defaults",      in.defaults.string(),      "--from",   manuscript_reader_format(in.wide_text),
        "--metadata-file", in.metadata_file.string(), "--output", in.engine_output.string(),
        "--resource-path", in.resource_path,
    };
    if (in.target == BuildTarget::Json) {
        args.insert(args.end(), {"--to", "json"});
    } else if (in.target == BuildTarget::Docx) {
        if (in.reference_doc) args.insert(args.end(), {"--reference-doc", in.reference_doc->string()});
        add_lua(args, in.filters_dir, kDocxMetadata);
        for (std::string_view filter : kSvgFilters) add_lua(args, in.filters_dir, filter);
    }
    args.push_back(in.input.string());
    return args;
}

std::vector<std::string> letter_engine_arguments(const LetterEngineInputs& in) {
    std::vector<std::string> args = {in.input.string(),
                                     "-f",
                                     in.from_format,
                                     "-o",
                                     in.output.string(),
                                     "--reference-doc",
                                     in.reference_doc.string(),
                                     "--resource-path",
                                     in.resource_path,
                                     "--metadata-file",
                                     in.metadata_file.string()};
    add_lua(args, in.filters_dir, kDocxMetadata);
    if (in.mathtype) {
        add_lua(args, in.filters_dir, kMathtypeMarkers);
        add_lua(args, in.filters_dir, kReplyEquationLines);
    }
    for (std::string_view filter : kSvgFilters) add_lua(args, in.filters_dir, filter);
    return args;
}

std::vector<std::string> probe_engine_arguments(const ProbeEngineInputs& in) {
    std::vector<std::string> args = {"--metadata-file",
                                     in.metadata_file.string(),
                                     "--resource-path",
                                     in.resource_path,
                                     "-f",
                                     in.from_format,
                                     "-t",
                                     "json",
                                     "-o",
                                     in.output.string()};
    for (std::string_view filter : kDocxDefaultsFilters) {
        if (!listed(kNumberingFilters, filter) && !(in.citations && listed(kCitationFilters, filter))) continue;
        if (filter == kCrossref) {
            args.insert(args.end(), {"--filter", std::string(kCrossref)});
        } else if (filter == kCiteproc) {
            args.push_back("--citeproc");
        } else if (!in.filters_dir.empty()) {
            add_lua(args, in.filters_dir, filter);
        }
    }
    args.push_back(in.manuscript_text.string());
    args.push_back(in.probe.string());
    return args;
}

std::vector<std::string> html_engine_arguments(const core::RuntimeResources& resources,
                                               const std::string& resource_path) {
    return {"--defaults", core::portable_path_text(resources.root / "pandoc/pandoc-html.yml"), "--resource-path",
            resource_path};
}

std::span<const std::string_view> import_filters() { return kImportFilters; }

std::vector<std::string> import_engine_arguments(const Path& docx, const std::vector<std::string>& filters,
                                                 const std::string& markdown_name) {
    // Standalone output keeps what Pandoc takes into metadata (the title,
    // the authors, the date, the abstract) as the manuscript's front matter.
    // The citations extension reads the citation fields of reference
    // managers' plugins (Zotero, Mendeley, EndNote) as citations with their
    // item data, where without it they stayed the text they show.
    std::vector<std::string> args = {core::display_path(docx), "--from=docx+citations", "--to=markdown", "--wrap=none",
                                     "--standalone"};
    for (const std::string& filter : filters) args.insert(args.end(), {"--lua-filter", filter});
    args.insert(args.end(), {"--extract-media=.", "--output", markdown_name});
    return args;
}

}  // namespace dorvel::pipeline
