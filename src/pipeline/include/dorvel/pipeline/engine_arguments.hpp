// Every argument list the program hands the Pandoc engine, made in this one
// place: the manuscript's build per target, the reply letter's DOCX, the
// probe runs that answer a letter's references from the manuscript, the
// HTML build's fixed arguments and the import of `convert`. The filter
// chains are data here, so the probe runs exactly the manuscript's
// numbering and citation filters in the manuscript's order, and a filter
// added to the DOCX chain is added for every road that shares it.
#pragma once

#include "dorvel/pipeline/target.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/runtime.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::pipeline {

using Path = std::filesystem::path;

// The filters of the DOCX defaults file ("pandoc/pandoc-docx.yml"), in its
// order, relative to the runtime's "pandoc/filters" ("citeproc" and
// "pandoc-crossref" stand for themselves); the file is held to this list by
// a test.
std::span<const std::string_view> docx_defaults_filters();

// What the engine's argument list of a manuscript build is made of.
struct EngineInputs {
    BuildTarget target = BuildTarget::Docx;
    Path defaults;
    Path metadata_file;
    Path engine_output;
    std::string resource_path;
    std::optional<Path> reference_doc;  // docx only
    Path filters_dir;                   // the runtime's "pandoc/filters"
    Path input;
    // Whether the input or the metadata file holds a wide (East Asian)
    // character; see manuscript_reader_format.
    bool wide_text = true;
};

// The reader of a manuscript: Markdown with east_asian_line_breaks, which
// the defaults files name, where the text holds a wide character, else plain
// Markdown. The extension is a pass over the whole document inside the
// engine (0.7 s of a 7.6 s thesis build, measured), and without a wide
// character it changes nothing.
std::string manuscript_reader_format(bool wide_text);
inline constexpr std::string_view kEastAsianLineBreaks = "east_asian_line_breaks";

// Whether the East Asian pass could change what the engine reads: the input
// (the body without its front matter) holds a wide character, or a text of
// the metadata it is given spans lines and holds one (Pandoc joins lines in
// both).
bool holds_wide_text(std::string_view body, const core::MetadataValue& metadata);

// --defaults, the reader (--from), --metadata-file, --output,
// --resource-path, then "--to json" for JSON, or for DOCX the reference
// document and the three filters of the command line, and last the input.
std::vector<std::string> engine_arguments(const EngineInputs& inputs);

// The reply letter's DOCX: its own Markdown without the manuscript's
// defaults file.
struct LetterEngineInputs {
    Path input;
    std::string from_format;  // the letter's reader format
    Path output;
    Path reference_doc;
    std::string resource_path;
    Path metadata_file;
    Path filters_dir;  // the runtime's "pandoc/filters"
    bool mathtype = false;
};

// The input, -f, -o, --reference-doc, --resource-path, --metadata-file,
// then the marker filter of the finishing passes, the MathType markers and
// the filter that sets the letter's equation lines inline when on, and the
// two SVG filters.
std::vector<std::string> letter_engine_arguments(const LetterEngineInputs& inputs);

// A probe run: the manuscript's text and the probe document read together
// into Pandoc's JSON, through the filters of the manuscript's DOCX chain
// that decide its numbers and, when asked, its citation texts.
struct ProbeEngineInputs {
    Path metadata_file;
    std::string resource_path;
    std::string from_format;
    Path output;
    Path filters_dir;  // empty: the runtime's Lua filters are left out
    bool citations = false;
    Path manuscript_text;
    Path probe;
};

std::vector<std::string> probe_engine_arguments(const ProbeEngineInputs& inputs);

// The arguments every HTML build starts from: the runtime's HTML defaults
// file and the resource path (the metadata file, output and input follow).
std::vector<std::string> html_engine_arguments(const core::RuntimeResources& resources,
                                               const std::string& resource_path);

// The filters of `convert`, relative to the runtime's "pandoc/filters/convert".
std::span<const std::string_view> import_filters();

// `convert`: the DOCX read into standalone Markdown without line wrapping,
// through the import filters (full paths), its media extracted beside the
// output.
std::vector<std::string> import_engine_arguments(const Path& docx, const std::vector<std::string>& filters,
                                                 const std::string& markdown_name);

}  // namespace dorvel::pipeline
