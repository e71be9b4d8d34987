// The DOCX finishing of `dorvel build docx` as a user sees it: the template
// project with native cross-references (author block, SEQ and REF fields,
// native heading list, table settings), table settings and their warnings,
// the final check that refuses unrendered syntax, and a reply letter's
// marking through the pass flags.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/core/settings.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/source_properties.hpp"
#include "dorvel/platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using docx::XmlNode;
using ::testing::HasSubstr;

// A part that fails to parse is reported as a non-fatal failure and comes back as an empty node,
// so the caller runs on and its later checks fail as well.
XmlNode part(const docx::DocxPackage& package, std::string_view name) {
    auto tree = docx::parse_docx_part(package, name);
    EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().display());
    return tree.ok() ? std::move(tree).value() : XmlNode{};
}

// Works like part(): a read error marks the test as failed and yields an empty package rather than
// ending the test here.
docx::DocxPackage read_docx(const fs::path& path) {
    auto package = docx::read_docx_package(path);
    EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().display());
    return package.ok() ? std::move(package).value() : docx::DocxPackage{};
}

// Joins the text of the whole subtree with nothing between the pieces, so a phrase split over
// several runs can still be found as one string.
std::string text_of(const XmlNode& node) {
    std::string text;
    docx::collect_text(node, text);
    return text;
}

// The texts of the red (revised) runs, each followed by "|".
std::string red_runs(const XmlNode& root) {
    std::string red;
    docx::for_each_element(root, [&](const XmlNode& e) {
        // Only colour set directly on the run counts, not colour that comes from a style, and the
        // value must be exactly FF0000. A w:color element is expected to carry w:val.
        const XmlNode* properties = e.name == "w:r" ? e.first_child("w:rPr") : nullptr;
        const XmlNode* color = properties != nullptr ? properties->first_child("w:color") : nullptr;
        if (color != nullptr && *color->attr("w:val") == "FF0000") red += text_of(e) + "|";
    });
    return red;
}

// A null node gives an empty string, so a missing element shows up as a failed comparison with the
// expected XML instead of a crash.
std::string xml_of(const XmlNode* node) { return node == nullptr ? "" : docx::write_xml_node(*node); }

// The visible texts of the body's paragraphs, in order.
std::vector<std::string> body_paragraphs(const XmlNode& document) {
    std::vector<std::string> out;
    // Looks at the direct children of the body only, so paragraphs inside table cells are left
    // out. The document must have a w:body.
    for (const auto& c : document.first_child("w:body")->children) {
        if (c.is_element("w:p")) out.push_back(docx::paragraph_visible_text(c));
    }
    return out;
}

// Replaces the first occurrence of the text, and has to run before the build that should see the
// setting. The ASSERT leaves only this helper when the text is not found; the calling test goes
// on.
void set_style_line(Sandbox& box, const std::string& from, const std::string& to) {
    std::string style = box.read("style.yml");
    const auto at = style.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    style.replace(at, from.size(), to);
    box.write("style.yml", style);
}

bool libreoffice_converts(const Sandbox& box, const fs::path& document) {
    // LibreOffice locks its user profile, and a second start on the same profile hands its work to
    // the running instance. A profile of its own keeps the conversion apart from any soffice the
    // user has open.
    const fs::path profile = box.home().parent_path() / "soffice-profile";
    auto pdf = run_program({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless", "--convert-to",
                            "pdf", "--outdir", (box.dir() / "pdf").string(), document.string()},
                           box.dir());
    const fs::path out = box.dir() / "pdf" / (document.stem().string() + ".pdf");
    // The exit code alone is not taken as proof of a conversion: the PDF must exist and be larger
    // than 10000 bytes. The existence test comes first because file_size throws for a missing
    // file.
    return pdf.status.code == 0 && fs::exists(out) && fs::file_size(out) > 10000;
}

TEST(DocxFinishing, TemplateProjectWithNativeCrossReferences) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    set_style_line(box, "docxNativeCrossref: false", "docxNativeCrossref: true");

    auto r = box.run({"build", "docx"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A pass that only warns leaves the exit code at 0, so the warning prefix is looked for
    // separately.
    EXPECT_EQ(r.err.find("[DOCX]"), std::string::npos) << r.err;
    const fs::path output = box.dir() / "output/docx/manuscript.docx";
    const docx::DocxPackage package = read_docx(output);
    const XmlNode document = part(package, "word/document.xml");

    // The author line, one paragraph per affiliation and the footnote of the
    // corresponding author follow the title.
    const auto paragraphs = body_paragraphs(document);
    // Fatal on purpose, because the next lines index the first four paragraphs.
    ASSERT_GE(paragraphs.size(), 4u);
    EXPECT_EQ(paragraphs[0], "A Sample Manuscript Built with Dorvel");
    // The affiliation marks run into the names because the visible text drops formatting:
    // "Example" plus "a", then "Sample" plus "a,b" and the "*" of the corresponding author.
    EXPECT_EQ(paragraphs[1], "Alice Examplea, Bo Samplea,b*");
    EXPECT_EQ(paragraphs[2], "a Department of Physics, Example University, Example City, Country");
    EXPECT_EQ(paragraphs[3], "b Institute of Applied Studies, Sample Town, Country");
    EXPECT_THAT(text_of(part(package, "word/footnotes.xml")),
                HasSubstr("*Correspondence to: Dr. Bo Sample, Department of Physics, Example University, Example "
                          "City, Country. E-mail: bo.sample@example.org."));

    // No marker text is left anywhere.
    const std::string all = text_of(document);
    for (const char* marker : {"VQD_NATIVE_HEADING:", "VQD_TABLE_METADATA:", "VQD_EQUATION_METADATA:"}) {
        EXPECT_EQ(all.find(marker), std::string::npos) << marker;
    }

    // The engine copies the metadata into the custom properties: the base
    // citation style keeps the name its style file gives, and no part names
    // the runtime's folder under the user's home.
    auto properties = docx::read_custom_properties(*package.find(docx::kCustomPropertiesPart));
    ASSERT_TRUE(properties.ok()) << properties.error().display();
    std::map<std::string, std::string> property(properties->begin(), properties->end());
    // Indexing the map gives an empty string for an absent property, so a missing "csl" fails this
    // comparison too.
    EXPECT_EQ(property["csl"], "pandoc/csl/elsevier-vancouver.csl");
    // Searches the raw bytes of the parts rather than parsed text, so a path in an attribute or a
    // relationship is caught as well.
    for (const auto& [name, bytes] : package.parts()) {
        EXPECT_EQ(bytes.find(box.home().string()), std::string::npos) << name;
    }

    // Figure, table and equation numbers are SEQ fields, references REF fields.
    std::map<std::string, int> fields;
    docx::for_each_element(document, [&](const XmlNode& e) {
        if (e.name != "w:instrText") return;
        std::string instruction;
        for (const auto& c : e.children) instruction += c.text;
        const auto start = instruction.find_first_not_of(' ');
        // Counts the field by its first word. For " SEQ Figure " the start is 1 and the next space
        // is at 4, so substr(1, 3) gives "SEQ"; with no later space the rest of the string is
        // taken.
        ++fields[instruction.substr(start, instruction.find(' ', start) - start)];
        if (instruction.find("SEQ") != std::string::npos) {
            // Pins the sequence names: a SEQ field with any other name fails here, so a new kind
            // of numbered item must be added to this list.
            EXPECT_THAT(instruction, ::testing::AnyOf(HasSubstr("SEQ Figure"), HasSubstr("SEQ Table"),
                                                      HasSubstr("SEQ Equation"), HasSubstr("SEQ DorvelBibliography")));
        }
    });
    EXPECT_GE(fields["SEQ"], 7) << "4 figures, 2 tables, 2 equations";
    // Lower bounds, since bibliography entries are SEQ fields too and the sample text may gain
    // references. A field kind that never occurs counts as 0.
    EXPECT_GE(fields["REF"], 10);

    // Every bookmark end of every part has its start, with one id each.
    std::map<std::string, int> starts, ends;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : package.parts()) {
        // The .xml ending leaves out the relationship files under word/_rels, which end in .rels.
        if (!name.starts_with("word/") || !name.ends_with(".xml")) continue;
        const XmlNode tree = part(package, name);
        docx::for_each_element(tree, [&](const XmlNode& e) {
            // The counts are pooled over the parts, so an id used again in another part raises the
            // same counter.
            if (e.name == "w:bookmarkStart") ++starts[*e.attr("w:id")];
            if (e.name == "w:bookmarkEnd") ++ends[*e.attr("w:id")];
        });
    }
    // Keeps the loop below from passing merely because the document has no bookmarks at all.
    EXPECT_FALSE(starts.empty());
    for (const auto& [id, count] : ends) EXPECT_EQ(starts[id], count) << "bookmark " << id;

    // Headings are a native multilevel list: the list in the numbering part,
    // each numbered heading in it, the unnumbered ones out of it.
    const XmlNode numbering_part = part(package, "word/numbering.xml");
    EXPECT_THAT(xml_of(&numbering_part), HasSubstr(R"(<w:name w:val="Dorvel native headings"/>)"));
    std::vector<std::string> headings;
    docx::for_each_element(document, [&](const XmlNode& e) {
        if (e.name != "w:p") return;
        const auto style = docx::paragraph_style_id(e.children);
        if (!style || !style->starts_with("Heading")) return;
        const XmlNode* properties = e.first_child("w:pPr");
        const XmlNode* numbering = properties != nullptr ? properties->first_child("w:numPr") : nullptr;
        const XmlNode* num_id = numbering != nullptr ? numbering->first_child("w:numId") : nullptr;
        // Records each heading as "text=list id", with "-" when the paragraph itself names no
        // list. In WordprocessingML the id 0 switches off numbering that a style would give, so
        // "Acknowledgements=0" is a heading explicitly taken out of the list.
        headings.push_back(docx::paragraph_visible_text(e) + "=" + (num_id != nullptr ? *num_id->attr("w:val") : "-"));
    });
    ASSERT_GE(headings.size(), 6u);
    EXPECT_THAT(headings, ::testing::Contains("Acknowledgements=0"));
    EXPECT_THAT(headings[0], ::testing::StartsWith("Introduction="));
    // The first heading must be in a real list: neither switched off (0) nor without its own
    // numbering (-). The id itself is left open, as it depends on what else the numbering part
    // holds.
    EXPECT_NE(headings[0], "Introduction=0");
    EXPECT_NE(headings[0], "Introduction=-");

    // The setup table: 0.1 cm cell margins, its third row in red.
    const XmlNode* setup = nullptr;
    // Finds the table by a phrase in its cells and keeps the first match. The pointer refers into
    // document, which must outlive it.
    docx::for_each_element(document, [&](const XmlNode& e) {
        if (setup == nullptr && e.name == "w:tbl" && text_of(e).find("Learning rate") != std::string::npos) setup = &e;
    });
    ASSERT_NE(setup, nullptr);
    // Widths are in twips, about 567 to the centimetre: 0.1 cm is 56.7, truncated to 56.
    EXPECT_EQ(xml_of(docx::find_first_element(*setup, "w:tblCellMar")),
              R"(<w:tblCellMar><w:top w:type="dxa" w:w="56"/><w:left w:type="dxa" w:w="56"/>)"
              R"(<w:bottom w:type="dxa" w:w="56"/><w:right w:type="dxa" w:w="56"/></w:tblCellMar>)");
    EXPECT_EQ(red_runs(*setup), "Batch size|64|revised in this version|");

    // The conversion is an extra check that runs only where soffice is on the path; the test does
    // not depend on it.
    if (platform::find_on_path("soffice")) {
        EXPECT_TRUE(libreoffice_converts(box, output));
    }
}

TEST(DocxFinishing, TableSettingsWarningsAndTheFinalCheck) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    // The caption mixes hyphen and underscore spellings, and both must take effect. The decimal
    // comma in the last setting is the one bad value. The mail address holds an "@", which also
    // starts a Pandoc citation, so the final check must let it pass.
    box.write("manuscript.md",
              "# Results\n\nWrite to jane.doe@example.org for the data.\n\n"
              "| Sample | Value |\n|--------|-------|\n| A | 1 |\n| B | 2 |\n| C | 3 |\n\n"
              ": Measured values {#tbl:values cell-margin=0.2cm row_height=0.8cm revision_rows=\"2, 4\" "
              "cell_margin_left=2,5cm}\n");
    auto r = box.run({"build", "docx"});
    // A bad table setting costs a warning, not the build: the left margin then keeps the 0.2 cm
    // that cell-margin set for all sides.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[DOCX] Failed to apply table setting cell_margin_left=2,5cm: Expected a Word "
                                 "length such as 12pt, 0.5cm, or 1in: 2,5cm\n"));
    const docx::DocxPackage package = read_docx(box.dir() / "output/docx/manuscript.docx");
    const XmlNode document = part(package, "word/document.xml");
    const XmlNode* table = docx::find_first_element(document, "w:tbl");
    ASSERT_NE(table, nullptr);
    // 0.2 cm is 113.4 twips, truncated for the margins; 0.8 cm rounds to 454.
    EXPECT_EQ(xml_of(docx::find_first_element(*table, "w:tblCellMar")),
              R"(<w:tblCellMar><w:top w:type="dxa" w:w="113"/><w:left w:type="dxa" w:w="113"/>)"
              R"(<w:bottom w:type="dxa" w:w="113"/><w:right w:type="dxa" w:w="113"/></w:tblCellMar>)");
    EXPECT_EQ(xml_of(docx::find_first_element(*table, "w:trHeight")), R"(<w:trHeight w:val="454"/>)");
    // Revision rows count from 1 with the header included: row 2 is A and row 4 is C, while the
    // header and B stay unmarked.
    EXPECT_EQ(red_runs(*table), "A|1|C|3|");
    // The marker must be gone even though one of its settings was refused.
    EXPECT_EQ(text_of(document).find("VQD_TABLE_METADATA:"), std::string::npos);

    // A label printed twice fails the build with the final check's message,
    // and the earlier output stays as it was.
    const std::string before = read_file(box.dir() / "output/docx/manuscript.docx");
    box.write("manuscript.md", "# Results\n\nFigure Figure 2 shows it.\n");
    auto refused = box.run({"build", "docx"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("[ERROR] Final DOCX still contains unrendered Pandoc syntax (duplicated "
                                       "reference label word): Figure Figure 2 shows it."));
    // Compares the whole file, so even a rewrite with other bytes would fail.
    EXPECT_EQ(read_file(box.dir() / "output/docx/manuscript.docx"), before);

    // In a new project nothing is written at all.
    Sandbox fresh;
    // Needs a second sandbox, because the first one already holds a DOCX from its successful
    // build.
    fresh.write("manuscript.md", "Figure Figure 2 shows it.\n");
    auto nothing = fresh.run({"build", "docx"});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_FALSE(fresh.exists("output/docx/manuscript.docx"));
}

TEST(DocxFinishing, ReplyLetterMarkingThroughThePassFlags) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    // The letter's DOCX as Pandoc writes it, finished as reply letters are.
    box.set_env("VQD_ENABLE_DOCX_POSTPROCESS", "off");
    // One table and one image, each with a caption: these give the two captions and the 2 by 2
    // cells counted at the end. Pandoc turns an image alone in its paragraph into a figure
    // captioned by its alt text.
    box.write("reply.md",
              "# Reply to reviewer 1\n\nWe added the comparison.\n\n"
              "| Method | Accuracy |\n|--------|----------|\n| Ours | 94.5 |\n\n: Comparison {#tbl:cmp}\n\n"
              "![The new plot.](plot.png)\n");
    box.write("plot.png", read_file(resources_dir() / "template/examples/images/single-figure-example.png"));
    auto r = box.run({"build", "docx", "reply.md"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const fs::path raw = box.dir() / "output/docx/reply.docx";
    const fs::path letter = box.dir() / "letter.docx";
    core::BuildMetadata metadata;
    metadata.settings = core::default_settings();
    metadata.settings.values.docxShowLineNumbers = false;
    // Calls the finishing directly with chosen flags and writes to a second path, so the raw build
    // output stays separate from the letter examined below.
    ASSERT_TRUE(docx::finalize_docx(raw, letter, metadata,
                                    docx::DocxPassFlags{.skip_authors = true, .reply_marking = true},
                                    core::stderr_warning_sink())
                    .ok());

    const docx::DocxPackage package = read_docx(letter);
    const XmlNode document = part(package, "word/document.xml");
    int captions = 0;
    int table_runs = 0;
    docx::for_each_element(document, [&](const XmlNode& e) {
        auto blue_italic = [](const XmlNode& run) {
            const XmlNode* properties = run.first_child("w:rPr");
            const XmlNode* color = properties != nullptr ? properties->first_child("w:color") : nullptr;
            // The colour test comes first because a non-null colour implies non-null properties,
            // which the italic test then dereferences.
            return color != nullptr && *color->attr("w:val") == "0000FF" && properties->first_child("w:i") != nullptr;
        };
        if (e.name == "w:p") {
            const auto style = docx::paragraph_style_id(e.children);
            if (style && (*style == "TableCaption" || *style == "ImageCaption")) {
                ++captions;
                // Checks the runs that are direct children of the caption paragraph.
                for (const auto& run : e.children) {
                    if (run.is_element("w:r")) {
                        EXPECT_TRUE(blue_italic(run)) << docx::write_xml_node(run);
                    }
                }
            }
        }
        if (e.name == "w:tbl") {
            docx::for_each_element(e, [&](const XmlNode& run) {
                if (run.name != "w:r") return;
                ++table_runs;
                EXPECT_TRUE(blue_italic(run)) << docx::write_xml_node(run);
            });
        }
    });
    // The checks inside the walk pass trivially when nothing matches, so these counts prove that
    // both captions and at least one run per table cell were seen.
    EXPECT_EQ(captions, 2);
    EXPECT_GE(table_runs, 4);
}

}  // namespace
}  // namespace dorvel::e2e
