// Importing a DOCX as Markdown (`convert`): the copy of the package that
// Pandoc reads, with equation objects and bookmarks as markers and the front
// matter a build printed taken out, and the front matter of the Markdown,
// from what the build stored, the document properties and what Pandoc read.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/docx/equations/decode.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/source_properties.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx::equations {

// What stands for an equation object or a bookmark in an import copy: a
// link to the anchor U+E000, the kind ("mathtype", "anchor"), ":", the
// object's digest or the bookmark's name, U+E001, showing U+E000; the
// element prefix is the part's for the main namespace ("w:"). Pandoc reads
// it as one Link element, which a filter finds without looking at the text
// around it; private-use characters keep it apart from any real link.
inline constexpr std::string_view kImportMarkerOpen = "\xEE\x80\x80";
inline constexpr std::string_view kImportMarkerClose = "\xEE\x80\x81";
std::string import_marker(std::string_view prefix, std::string_view kind, std::string_view value);

// What the package says about the manuscript beside its body.
struct ImportProperties {
    std::optional<StoredFrontMatter> stored;                  // the front matter a build kept
    PrintedGroups printed;                                    // the front matter the document prints now
    std::optional<std::string> language;                      // dc:language
    std::optional<std::string> keywords;                      // cp:keywords
    std::vector<std::pair<std::string, std::string>> custom;  // custom text properties
};

// What one import may inflate and hold: each entry and all together. A
// manuscript's pictures are a few megabytes each (a 600 dpi scan of a page
// 100 MB); a package past these is refused before the engine starts, as a
// bomb of four pictures of 490 MiB in a 2.8 MB file kept the engine busy for
// more than 15 minutes at 2.2 GB.
inline constexpr DocxReadLimits kImportLimits{.max_part_bytes = 256ull << 20, .max_total_bytes = 1ull << 30};

// What the engine is given to read of the document's text: the XML of its
// parts as the import copy holds them. The engine's time and memory grow
// with it (a document of 10 MiB of paragraphs in a 36 KB file took it 160 s
// and 2 GB on a loaded machine; the import copy of the 2,000-equation
// thesis, 628 KB of Markdown, holds 1.9 MB and is read in about 10 s), so a
// package past this is refused before the engine starts.
inline constexpr std::uint64_t kImportTextBytes = 8ull << 20;

struct ImportCopy {
    EquationLatexMap map;      // as decode_docx_equations gives it for the document
    std::size_t replaced = 0;  // object elements written as markers
    bool complete = true;      // no equation object was left as it was
    ImportProperties properties;
    // Pictures the copy holds as stand-ins (their names in the copy, under
    // word/media/), for restore_pictures.
    std::vector<std::string> stand_ins;
    // Pictures the copy holds under another name, which the engine extracts
    // as the Markdown names them: the name in the copy to the entry of the
    // document (a name percent-decoded, made plain).
    std::map<std::string, std::string> renamed_media;
    // The main document's width between its margins (last section), in
    // twips: picture widths that are a whole percentage of it come back as
    // that percentage.
    std::optional<std::int64_t> text_width;
    // Whether the XML under word/ holds both a curly quote and a Chinese,
    // Japanese or Korean character: only then can a quote stand beside such
    // text, where the import filter keeps it as it is.
    bool cjk_quotes = false;
    // Whether it holds a non-breaking hyphen, which the filter reads as a
    // plain one in numbers.
    bool no_break_hyphens = false;
};

// Reads the DOCX for an import: every entry is inflated once within
// `limits` (each entry, all together, and the entry count), so that the
// engine is never handed a package past them; the objects are decoded as
// decode_docx_equations does; and `copy` receives the package in which each
// object element showing an equation object (w:object with its preview and
// OLE element) is, in its run, the text of its marker. The object parts and
// previews that nothing else shows are left out of the copy. Reading the
// markers costs the engine almost nothing, where each object with its
// preview costs it as much as a page of text. When the build stored its
// front matter, the paragraphs it printed from it are left out too.
// Entries whose names would lead outside the package are left out, and so
// are relationship targets that climb above its root, each with a warning;
// pictures larger than a megabyte are stand-ins of a few bytes. A copy
// whose XML parts under word/ hold more than `text_bytes` is refused.
Result<ImportCopy> make_import_copy(const std::filesystem::path& document, const std::filesystem::path& copy,
                                    const DocxReadLimits& limits, const DecodeReading& reading,
                                    std::uint64_t text_bytes = kImportTextBytes);

// Writes the real bytes of each stand-in picture of `copy` that the engine
// extracted into `work_dir` ("media/..." for the copy's "word/media/..."),
// from the document read again within kImportLimits.
Status restore_pictures(const std::filesystem::path& document, const ImportCopy& copy,
                        const std::filesystem::path& work_dir);

// The document properties of an open package. A stored front matter that
// does not read back is an error.
Result<ImportProperties> read_import_properties(DocxArchive& archive);

// The printed front matter of the leading body paragraphs `fragment` of a
// main document part, given the start tags of its root and of its body.
Result<PrintedGroups> printed_front_matter_of(std::string_view root_tag, std::string_view body_tag,
                                              std::string_view fragment);

// What the import filters report in the metadata Pandoc writes: a mapping
// under this key, taken out of the front matter ("bibliography": true when
// a reference list left the body).
inline constexpr std::string_view kImportReportKey = "dorvel-import";

// The words the build printed before the numbers of its references, as the
// cross-reference filter takes them: a compact JSON object from "fig",
// "tbl", "eq" and "sec" to the word, from the document's custom properties;
// empty when the document names none.
std::string reference_prefixes_json(const ImportProperties& properties);

struct ImportedMarkdown {
    std::string_view pandoc;  // the Markdown Pandoc wrote, front matter included
    const ImportProperties& properties;
    std::string_view document;  // the DOCX, as messages show it
    std::string_view markdown;  // the Markdown file, as messages show it
};

// The Markdown with its front matter. From a build that stored its front
// matter: that front matter, except that a title, subtitle, date, abstract
// title, abstract or keywords the document prints differently now come
// from the document (as plain text), and a changed author block keeps the
// stored authors; each change is a warning. Otherwise what Pandoc read, with
// the keywords of the document properties and the bibliography an older
// build named there; a reference list with no bibliography named gives an
// "[INFO]" line asking the author to add one. The language the document
// properties name is added where the front matter has none. Error: Pandoc's
// front matter does not read as YAML.
// The bibliography the import filter wrote of the items a reference
// manager's plugin cited (the report's "references") is named too.
Result<std::string> imported_markdown(const ImportedMarkdown& in, const DecodeWarning& say);

// The bibliography files the front matter of a Markdown names
// (`bibliography`, one or a list), as written.
std::vector<std::string> named_bibliographies(std::string_view markdown);

}  // namespace dorvel::docx::equations
