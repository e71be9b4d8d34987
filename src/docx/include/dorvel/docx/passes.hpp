// The finishing passes, one entry function each (one source file each under
// passes/). finalize_docx runs them in their fixed order; they are declared
// here so that each can also be run and tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/environment.hpp"

namespace dorvel::docx {

// Each pass says what it receives: the root of "word/document.xml" or of
// "word/styles.xml", or the list of that root's children.

// ---- native heading numbering ----

// Turns the filter's hidden "VQD_NATIVE_HEADING:" records into a nine-level
// Word list over the heading styles, and gives every bookmark of the word
// parts a fresh random id, drawn from `fixed_seed` when given.
Status apply_native_heading_numbering(DocxPackage& package, XmlNode& document, std::vector<XmlNode>& styles,
                                      std::optional<std::uint64_t> fixed_seed);

// Set to a decimal number, this fixes the seed of the bookmark ids, so two
// builds of one manuscript give identical files.
inline constexpr std::string_view kBookmarkSeedVariable = "DORVEL_BOOKMARK_SEED";

// xorshift64; each call gives an id from 1 to 2147483647.
struct BookmarkIdGenerator {
    std::uint64_t state;  // never 0
    std::uint64_t next();
};
// The seed that DORVEL_BOOKMARK_SEED of `env` fixes, when it holds a number
// (0 counts as 1, as a seed is never 0).
std::optional<std::uint64_t> fixed_bookmark_seed(const platform::Environment& env);
// The seed: `fixed` when given, else the clock and the process id. Error when
// the clock reads before 1970.
Result<std::uint64_t> bookmark_seed(std::optional<std::uint64_t> fixed);
// New ids for the bookmarks of one part: a start and its end keep matching
// ids, and no new id equals one in `used_ids` (which receives them).
void renumber_part_bookmarks(XmlNode& tree, std::set<std::string>& used_ids, BookmarkIdGenerator& generator);

// ---- author block ----

Status insert_author_block(DocxPackage& package, std::vector<XmlNode>& document, XmlNode& styles,
                           const core::MetadataValue& metadata);

// ---- style formatting from docxStyle ----

// Writes one docxStyle entry (style name as written, properties) into the
// style it names among `styles` (the children of "w:styles"). A style that
// is not found is a warning line, not an error: it names the style meant
// when one is a letter's case or one edit away, and `source` (the style file
// that set the entry, when known).
Status apply_docx_style_entry(std::vector<XmlNode>& styles, std::string_view style_name,
                              const core::MetadataObject& properties, const core::WarningSink& warn,
                              const std::filesystem::path& source = {});

// Word sets a first-line or hanging indent given in characters
// ("w:firstLineChars", "w:hangingChars") and takes it over any length beside
// it; LibreOffice reads only the length ("w:firstLine", "w:hanging"). Every
// style whose first line is set in characters therefore also gets the length
// Word sets: the characters times the style's font size (its own or
// inherited, else the document default, else 10 pt). A style that inherits
// the characters at another size than its base gets both of its own.
void add_character_indent_lengths(XmlNode& styles_root);

// ---- page-number footer ----

// Makes the footers follow docxShowPageNumbers (unset: untouched). Stores the
// footers it reads back into the package, and when it creates "word/footer1.xml"
// also the document relationships and the content types.
Status add_page_number_footer(DocxPackage& package, XmlNode& document, const XmlNode& styles,
                              std::optional<bool> show_page_numbers);
bool is_page_instruction(std::string_view instruction);

// ---- unreadable pictures ----

// Each picture of the main document whose media part is no picture (see
// core::unreadable_picture_reason) becomes the text of its description, and
// the media part goes when nothing else shows it.
Status replace_unreadable_pictures(DocxPackage& package, XmlNode& document);

// ---- line numbering ----

// Writes Word line numbering ("w:lnNumType", counting every line, restarting
// as `restart` says: "continuous", "newPage" or "newSection") into every
// section of the tree.
void set_line_numbering(XmlNode& tree, std::string_view restart);
// The restart value a docxShowLineNumbers text selects (core's word table).
using core::line_number_restart_for_text;

// ---- tables ----

// One inner cell margin: side "top", "left", "bottom" or "right", in twips.
struct CellMargin {
    std::string_view side;
    std::int64_t twips;
};

// A one-row table of at least three grid columns holding Word math and, apart
// from hidden "MTLATEX:" lines, only equation-number text such as "(2.1)".
bool is_equation_layout_table(const XmlNode& table);
// Rewrites the given sides of the table's "w:tblCellMar", in list order.
void set_table_cell_margins(XmlNode& table, std::span<const CellMargin> margins);
// The "w:styleId" of the style named `name`, else `fallback`.
std::string style_id_for_name(std::span<const XmlNode> styles, std::string_view name, std::string_view fallback);
// The first "w:body" among the document root's children, or null.
XmlNode* find_body(std::vector<XmlNode>& document);

void format_subfigure_grids(std::vector<XmlNode>& document, std::vector<XmlNode>& styles);
void ensure_table_text_style(XmlNode& styles);
void replace_compact_style(std::vector<XmlNode>& document, std::vector<XmlNode>& styles);
void normalize_table_layout(std::vector<XmlNode>& document);
// In a top-level table whose head has two or more rows (rows marked as
// header rows) and whose style rules its first row from below, that rule
// moves under the last header row: the cells of the earlier header rows get
// no bottom border, those of the last one the style's.
void rule_below_header_rows(std::vector<XmlNode>& document, std::span<const XmlNode> styles);

// ---- table and equation markers ----

// Colours revised equations red and removes every "VQD_EQUATION_METADATA:"
// marker paragraph.
void apply_equation_metadata(XmlNode& document);
// Applies each "VQD_TABLE_METADATA:" record to the body table that follows
// it and removes the marker paragraphs. A setting that fails is a warning:
// "[DOCX] Failed to apply table setting {name}={value}: {message}".
void apply_table_metadata(std::vector<XmlNode>& document, const core::WarningSink& warn);

// ---- equations ----

void format_equation_layout_tables(std::vector<XmlNode>& document);
// 340 twips for an equation number below 10, else 454.
std::int64_t label_column_width(std::string_view label);
// "w:w" of each "w:gridCol" (0 when missing or not an integer).
std::vector<std::int64_t> grid_column_widths(const std::vector<XmlNode>& grid);
// Label columns of `label` twips at both ends; the middle columns share the
// rest in proportion, each at least an inch wide.
std::vector<std::int64_t> distribute_equation_grid(const std::vector<std::int64_t>& widths, std::int64_t label);

// Body paragraphs holding an equation and tabs take the "Para Equation"
// style with centre and right tab stops from the first section's geometry.
Status format_equation_paragraphs(XmlNode& document, XmlNode& styles);
// Page width and side margins of a section, in twips.
struct SectionDimensions {
    std::int64_t page_width;
    std::int64_t margin_left;
    std::int64_t margin_right;
};
// The first section's dimensions (A4 and 1080 margins for what is missing),
// or none for a document without "w:sectPr".
std::optional<SectionDimensions> section_dimensions(const XmlNode& document);
std::vector<std::size_t> equation_paragraph_indices(const std::vector<XmlNode>& body);

// ---- reply letters ----

void mark_reply_captions_and_tables(XmlNode& document, XmlNode& styles);

// ---- SVG fallbacks ----

// One SVG picture to render as the PNG a reader without SVG support shows:
// the SVG's bytes, the picture's description (Pandoc writes the image's file
// name there), and the size: `width_pixels` wide (0: the SVG's own size) at
// `dpi`.
struct SvgRendering {
    std::string_view svg;
    std::string description;
    std::uint64_t width_pixels = 0;
    std::uint64_t dpi = 300;
};
// The PNG's bytes, or why there are none.
using SvgRasteriser = std::function<Result<std::string>(const SvgRendering&)>;
// The widest fallback rendered: 8000 pixels are 26 inches at 300 dpi.
inline constexpr std::uint64_t kMaxSvgFallbackPixels = 8000;

// Gives every SVG picture of the document (and of the notes, headers and
// footers) a PNG in its blip's r:embed, rendered at the picture's displayed
// width and `dpi`, with a media part and relationship of its own; the SVG
// stays in the "asvg:svgBlip" extension (and moves there when it was the
// blip itself). One rendering serves every picture of the same SVG and
// width in a part. A picture that cannot be rendered keeps its SVG alone,
// with the warning "[DOCX] SVG figure {name} has no PNG fallback: {error}".
Status add_svg_png_fallbacks(DocxPackage& package, XmlNode& document, const SvgRasteriser& rasterise, std::uint64_t dpi,
                             const core::WarningSink& warn);

// ---- chapter numbers ----

// Keeps the chapter-numbered labels the build printed on one line: in the
// first number of a caption, the text of a cross-reference link, an
// equation number "(3-2)" and a number after one of `labels` ("图 3-1"),
// each hyphen between digits becomes a w:noBreakHyphen, the space between
// the label and the number a no-break space, and so does the space before
// a sub-figure's letter ("3-2 (a)").
// `labels` are core::chapter_label_words of the document's metadata.
void keep_chapter_numbers_whole(XmlNode& document, std::span<const std::string> labels);

// ---- bookmark names ----

// Whether Word keeps the bookmark name: a letter first, then letters,
// digits and underscores, at most 40 characters; or an underscore and such
// characters (Word's own hidden bookmarks).
bool is_valid_bookmark_name(std::string_view name);
// A valid name for each invalid one of `names` (the bookmarks of a
// document): its own text with the refused characters made "_", prefixed
// "B" when it does not begin with a letter, cut to 40 characters with a
// digest of the whole name; one that meets another name gets the digest
// too. The same names give the same map.
std::map<std::string, std::string> valid_bookmark_names(const std::vector<std::string>& names);
// Renames the invalid bookmarks of every word part, with the hyperlinks
// (w:anchor) and the REF, PAGEREF, NOTEREF and HYPERLINK \l fields that
// name them.
Status give_bookmarks_valid_names(DocxPackage& package, XmlNode& document);

// ---- property elements ----

// Every property element of the tree (w:pPr, w:rPr, w:tblPr, w:trPr,
// w:tcPr, w:sectPr and their border, margin and numbering children) keeps
// the first of equal children and has them in schema order; a child the
// order does not know stays behind the one it followed.
void normalize_property_children(XmlNode& root);
// The same over the document and styles trees and every other XML part
// under "word/" (stored back only when it changed).
Status normalize_package_property_children(DocxPackage& package, XmlNode& document, XmlNode& styles);
// What breaks that rule in the package's "word/" XML parts, one line each
// ("word/document.xml: w:pPr holds w:jc twice"); empty when nothing does.
std::vector<std::string> property_child_faults(const DocxPackage& package);

// ---- final check ----

// Fails when Pandoc syntax reached the document unrendered. Reads the
// package (whose document entry still holds Pandoc's bytes) and the
// finished document tree; changes neither.
Status check_unrendered_pandoc_syntax(const DocxPackage& package, const XmlNode& document);

}  // namespace dorvel::docx
