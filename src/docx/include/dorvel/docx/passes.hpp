// The finishing passes, one entry function each (one source file each under
// passes/). finalize_docx runs them in their fixed order; they are declared
// here so that each can also be run and tested alone.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx {

// ---- style formatting from docxStyle ----

// Writes one docxStyle entry (style name as written, properties) into the
// style it names among `styles` (the children of "w:styles"). A style that
// is not found is a warning line on `warnings`, not an error.
Status apply_docx_style_entry(std::vector<XmlNode>& styles, std::string_view style_name,
                              const core::MetadataObject& properties, std::ostream& warnings);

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

}  // namespace dorvel::docx
