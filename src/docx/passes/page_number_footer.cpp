// Page numbers follow docxShowPageNumbers: unset leaves the reference
// document's footers alone; true gives every footer a PAGE field (creating a
// footer when the package has none); false removes the PAGE fields.
#include <algorithm>
#include <string>

#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/core/regex.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kFooterPart = "word/footer1.xml";
constexpr std::string_view kFooterRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer";
constexpr std::string_view kFooterContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml";

// Accepts "word/footer1.xml" and "word/footer2.xml", but not "word/_rels/footer1.xml.rels", which
// fails both the prefix and the ending.
bool is_footer_part(std::string_view name) {
    return name.size() >= 11 && name.starts_with("word/footer") && name.ends_with(".xml");
}

// The namespaces Word itself declares on its header and footer parts.
XmlNode new_footer_root() {
    XmlNode root =
        new_element("w:ftr", {
                                 {"xmlns:m", "http://schemas.openxmlformats.org/officeDocument/2006/math"},
                                 {"xmlns:mc", "http://schemas.openxmlformats.org/markup-compatibility/2006"},
                                 {"xmlns:mo", "http://schemas.microsoft.com/office/mac/office/2008/main"},
                                 {"xmlns:mv", "urn:schemas-microsoft-com:mac:vml"},
                                 {"xmlns:o", "urn:schemas-microsoft-com:office:office"},
                                 {"xmlns:r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
                                 {"xmlns:v", "urn:schemas-microsoft-com:vml"},
                                 {"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
                                 {"xmlns:w10", "urn:schemas-microsoft-com:office:word"},
                                 {"xmlns:w14", "http://schemas.microsoft.com/office/word/2010/wordml"},
                                 {"xmlns:wne", "http://schemas.microsoft.com/office/word/2006/wordml"},
                                 {"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
                                 {"xmlns:wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"},
                                 {"xmlns:wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas"},
                                 {"xmlns:wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup"},
                                 {"xmlns:wpi", "http://schemas.microsoft.com/office/word/2010/wordprocessingInk"},
                                 {"xmlns:wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"},
                                 {"mc:Ignorable", "w14 wp14"},
                             });
    // The root gets one empty paragraph in the "Footer" style, which add_page_number_footer later
    // fills with the field.
    XmlNode paragraph = new_element("w:p");
    XmlNode properties = new_element("w:pPr");
    properties.children.push_back(new_element("w:pStyle", {{"w:val", "Footer"}}));
    paragraph.children.push_back(std::move(properties));
    root.children.push_back(std::move(paragraph));
    return root;
}

// Wraps one piece of the field in its own run. The properties are pushed first because w:rPr has
// to precede the run's content.
XmlNode field_run(std::string_view style_id, XmlNode content) {
    XmlNode run = new_element("w:r");
    XmlNode properties = new_element("w:rPr");
    properties.children.push_back(new_element("w:rStyle", {{"w:val", style_id}}));
    run.children.push_back(std::move(properties));
    run.children.push_back(std::move(content));
    return run;
}

void append_page_field(XmlNode& paragraph, std::string_view style_id) {
    // Without xml:space the blanks around PAGE could be dropped when the part is read.
    XmlNode instruction = new_element("w:instrText", {{"xml:space", "preserve"}});
    instruction.children.push_back(XmlNode::text_node(" PAGE "));
    XmlNode shown = new_element("w:t");
    shown.children.push_back(XmlNode::text_node("1"));
    // A complex field is five runs in a fixed order: begin, instruction, separate, result, end.
    // Word takes the text between separate and end as the result, so no run may be moved or left
    // out.
    paragraph.children.push_back(field_run(style_id, new_element("w:fldChar", {{"w:fldCharType", "begin"}})));
    paragraph.children.push_back(field_run(style_id, std::move(instruction)));
    paragraph.children.push_back(field_run(style_id, new_element("w:fldChar", {{"w:fldCharType", "separate"}})));
    paragraph.children.push_back(field_run(style_id, std::move(shown)));
    paragraph.children.push_back(field_run(style_id, new_element("w:fldChar", {{"w:fldCharType", "end"}})));
}

// Joins only the direct text children; text inside nested elements is not included.
std::string own_text(const XmlNode& element) {
    std::string text;
    for (const auto& c : element.children) {
        if (c.is_text()) text += c.text;
    }
    return text;
}

bool is_page_fld_simple(const XmlNode& node) {
    if (!node.is_element("w:fldSimple")) return false;
    const std::string* instr = node.attr("w:instr");
    return instr != nullptr && is_page_instruction(*instr);
}

// Gives the first section of the document its default footer reference.
void add_footer_reference(XmlNode& document, std::string_view relationship_id) {
    XmlNode* section = find_first_element(document, "w:sectPr");
    // Without any w:sectPr there is nothing to hang the footer on, and the function returns
    // without an error. With several sections, later ones that have no footer reference of their
    // own inherit this one in Word.
    if (section == nullptr) return;
    XmlNode& reference = ensure_child_ordered(*section, "w:footerReference");
    set_attr(reference, "w:type", "default");
    set_attr(reference, "r:id", relationship_id);
}

// A new footer needs four entries that agree: the part, its relationship, the reference in the
// section and the content type. The relationship id ties the second to the third, and the part
// name ties the others together.
Status create_footer(DocxPackage& package, XmlNode& document) {
    replace_docx_part(package, kFooterPart, new_footer_root());

    DORVEL_TRY(relationships, parse_docx_part(package, "word/_rels/document.xml.rels"));
    // Chosen from the relationships already present, before the new one is added, so it cannot
    // repeat an existing id.
    const std::string id = first_free_relationship_id(relationships);
    relationships.children.push_back(
        new_element("Relationship", {{"Id", id}, {"Type", kFooterRelType}, {"Target", "footer1.xml"}}));
    replace_docx_part(package, "word/_rels/document.xml.rels", relationships);

    add_footer_reference(document, id);

    DORVEL_TRY(types, parse_docx_part(package, "[Content_Types].xml"));
    types.children.push_back(
        new_element("Override", {{"PartName", "/word/footer1.xml"}, {"ContentType", kFooterContentType}}));
    replace_docx_part(package, "[Content_Types].xml", types);
    return {};
}

}  // namespace

bool is_page_instruction(std::string_view instruction) {
    // The word boundaries let "PAGE" and "page \* MERGEFORMAT" through but not "NUMPAGES" or
    // "PAGEREF". The static keeps the compiled pattern for later calls.
    static const core::Regex kPage = core::Regex::must_compile(R"((?i)\bPAGE\b)", "PAGE field instruction");
    return kPage.contains(instruction);
}

namespace {

// One complex field that has begun but not ended while a paragraph is scanned.
struct OpenField {
    std::size_t start;        // position of the paragraph child with the begin mark
    std::string instruction;  // instruction text gathered so far
};

bool has_page_field(const XmlNode& tree) {
    bool found = false;
    for_each_element(tree, [&](const XmlNode& e) {
        // The tests on found keep a later instruction, such as a date field, from resetting a hit.
        // Both spellings of a field count: instruction text in runs and the w:fldSimple attribute.
        if (!found && e.name == "w:instrText") found = is_page_instruction(own_text(e));
        if (!found && e.name == "w:fldSimple") found = is_page_fld_simple(e);
    });
    return found;
}

// The open fields form a stack, so an end mark closes the latest begin. Say an outer field runs
// from child 0 to 6 and a PAGE field inside it from 2 to 4: the ranges come out as (2, 4) and then
// (0, 6), since the outer instruction contains PAGE as well.
void scan_complex_fields(const XmlNode& child, std::size_t position, std::vector<OpenField>& open,
                         std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
    for_each_element(child, [&](const XmlNode& e) {
        if (e.name == "w:fldChar") {
            const std::string* type = e.attr("w:fldCharType");
            if (type == nullptr) return;
            if (*type == "begin") {
                open.push_back(OpenField{position, {}});
            } else if (*type == "end" && !open.empty()) {
                OpenField field = std::move(open.back());
                open.pop_back();
                // The range is recorded only at the end mark, when the instruction is complete;
                // Word may split it over several runs.
                if (is_page_instruction(field.instruction)) ranges.emplace_back(field.start, position);
            }
        } else if (e.name == "w:instrText") {
            // An outer field's instruction also holds those of the fields nested in it.
            const std::string text = own_text(e);
            for (auto& field : open) field.instruction += text;
        }
    });
}

void remove_page_fields(XmlNode& tree) {
    for_each_element(tree, [](XmlNode& e) {
        if (e.name != "w:p") return;
        // Simple fields go first, because erasing them shifts the children and would spoil
        // positions recorded before.
        std::erase_if(e.children, is_page_fld_simple);
        // Fresh for each paragraph: a field that begins here and ends in another paragraph yields
        // no range and is left whole.
        std::vector<OpenField> open;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::size_t i = 0; i < e.children.size(); ++i) {
            // The position is that of the paragraph's direct child, even if the mark sits deeper,
            // for example in a hyperlink; that whole child is then removed.
            if (e.children[i].is_element()) scan_complex_fields(e.children[i], i, open, ranges);
        }
        if (ranges.empty()) return;
        // Nested ranges fall inside their outer range: removing the union
        // takes each field out exactly once.
        std::vector<bool> doomed(e.children.size(), false);
        for (auto [start, end] : ranges) {
            // Both ends are included, so the runs with the begin and end marks go too. Ranges (2,
            // 4) and (0, 6) together mark children 0 to 6.
            for (std::size_t i = start; i <= end && i < doomed.size(); ++i) doomed[i] = true;
        }
        std::size_t index = 0;
        std::erase_if(e.children, [&](const XmlNode&) { return doomed[index++]; });
    });
}

}  // namespace

Status add_page_number_footer(DocxPackage& package, XmlNode& document, const XmlNode& styles,
                              std::optional<bool> show_page_numbers) {
    if (!show_page_numbers) return {};
    // The names are gathered before any part is replaced, so the package is not altered while its
    // parts are being walked.
    std::vector<std::string> footers;
    for (const auto& [name, bytes] : package.parts()) {
        if (is_footer_part(name)) footers.push_back(name);
    }
    if (*show_page_numbers && footers.empty()) {
        DORVEL_TRY_STATUS(create_footer(package, document));
        // The new footer has no PAGE field yet; adding its name sends it through the same loop as
        // existing footers.
        footers.emplace_back(kFooterPart);
    }
    for (const auto& name : footers) {
        DORVEL_TRY(footer, parse_docx_part(package, name));
        if (*show_page_numbers) {
            // A footer that already shows the page number is left as it is, so running the pass
            // twice does not add a second field.
            if (!has_page_field(footer)) {
                auto index = find_style_index(styles.children, "page number");
                // The style is looked up only when a field has to be added, so a reference
                // document whose footers all have one may lack it.
                if (!index) return Error("DOCX reference document must define the `page number` character style");
                const XmlNode& style = styles.children[*index];
                const std::string* id = style.attr("w:styleId");
                const std::string style_id = id != nullptr ? *id : "page number";
                // An existing paragraph of the footer is reused: the field goes after its present
                // content, and centring applies to the whole paragraph.
                XmlNode& paragraph = ensure_child(footer, "w:p");
                XmlNode& properties = ensure_child_ordered(paragraph, "w:pPr");
                set_attr(ensure_child_ordered(properties, "w:jc"), "w:val", "center");
                append_page_field(paragraph, style_id);
            }
        } else {
            remove_page_fields(footer);
        }
        replace_docx_part(package, name, footer);
    }
    return {};
}

}  // namespace dorvel::docx
