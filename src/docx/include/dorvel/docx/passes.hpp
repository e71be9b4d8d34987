// The finishing passes, one entry function each (one source file each under
// passes/). finalize_docx runs them in their fixed order; they are declared
// here so that each can also be run and tested alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx {

// Each pass says what it receives: the root of "word/document.xml" or of
// "word/styles.xml", or the list of that root's children.

// ---- native heading numbering ----

Status apply_native_heading_numbering(DocxPackage& package, XmlNode& document, std::vector<XmlNode>& styles);

// ---- author block ----

Status insert_author_block(DocxPackage& package, std::vector<XmlNode>& document, XmlNode& styles,
                           const core::MetadataValue& metadata);

// ---- style formatting from docxStyle ----

// Writes one docxStyle entry (style name as written, properties) into the
// style it names among `styles` (the children of "w:styles"). A style that
// is not found is a warning line, not an error.
Status apply_docx_style_entry(std::vector<XmlNode>& styles, std::string_view style_name,
                              const core::MetadataObject& properties, const core::WarningSink& warn);

// ---- page-number footer ----

// One complex field that has begun but not ended while a paragraph is scanned.
struct OpenField {
    std::size_t start;        // position of the paragraph child with the begin mark
    std::string instruction;  // instruction text gathered so far
};

// Makes the footers follow docxShowPageNumbers (unset: untouched). Stores the
// footers it reads back into the package, and when it creates "word/footer1.xml"
// also the document relationships and the content types.
Status add_page_number_footer(DocxPackage& package, XmlNode& document, const XmlNode& styles,
                              std::optional<bool> show_page_numbers);
bool is_page_instruction(std::string_view instruction);
bool has_page_field(const XmlNode& tree);
void remove_page_fields(XmlNode& tree);
void scan_complex_fields(const XmlNode& child, std::size_t position, std::vector<OpenField>& open,
                         std::vector<std::pair<std::size_t, std::size_t>>& ranges);
// Gives the first section of the document its default footer reference.
void add_footer_reference(XmlNode& document, std::string_view relationship_id);

// ---- line numbering ----

// Writes Word line numbering ("w:lnNumType", counting every line, restarting
// as `restart` says: "continuous", "newPage" or "newSection") into every
// section of the tree.
void set_line_numbering(XmlNode& tree, std::string_view restart);
// The restart value a docxShowLineNumbers text selects, none for the words
// that switch numbering off. Error: "Unsupported docxShowLineNumbers value: {}".
Result<std::optional<std::string>> line_number_restart_for_text(std::string_view text);

// ---- tables ----

void format_subfigure_grids(std::vector<XmlNode>& document, std::vector<XmlNode>& styles);
void ensure_table_text_style(XmlNode& styles);
void replace_compact_style(std::vector<XmlNode>& document, std::vector<XmlNode>& styles);
void normalize_table_layout(std::vector<XmlNode>& document);

// ---- table and equation markers ----

void apply_equation_metadata(XmlNode& document);
void apply_table_metadata(std::vector<XmlNode>& document, const core::WarningSink& warn);

// ---- equations ----

void format_equation_layout_tables(std::vector<XmlNode>& document);
Status format_equation_paragraphs(XmlNode& document, XmlNode& styles);

// ---- reply letters ----

void mark_reply_captions_and_tables(XmlNode& document, XmlNode& styles);

// ---- final check ----

// Fails when Pandoc syntax reached the document unrendered. Reads the
// package (whose document entry still holds Pandoc's bytes) and the
// finished document tree; changes neither.
Status check_unrendered_pandoc_syntax(const DocxPackage& package, const XmlNode& document);

}  // namespace dorvel::docx
