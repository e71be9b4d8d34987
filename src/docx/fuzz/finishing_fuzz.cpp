// Every finishing pass over a hostile document part: the input is the body of
// "word/document.xml" (and, after a NUL byte, of "word/footnotes.xml"), with
// the reference document's styles. The passes may refuse it with an error
// but must not crash, hang or write a part that no longer parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dorvel/core/json.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/docx/finalize.hpp"
#include "dorvel/docx/passes.hpp"

namespace {

constexpr std::string_view kNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:o="urn:schemas-microsoft-com:office:office")";

std::string styles() {
    std::string s = "<w:styles " + std::string(kNamespaces) + ">";
    auto style = [&](const std::string& id, const std::string& name) {
        s += R"(<w:style w:type="paragraph" w:styleId=")" + id + R"("><w:name w:val=")" + name + R"("/></w:style>)";
    };
    style("Normal", "Normal");
    style("BodyText", "Body Text");
    style("Title", "Title");
    style("ImageCaption", "Image Caption");
    style("TableCaption", "Table Caption");
    for (int n = 1; n <= 9; ++n) style("Heading" + std::to_string(n), "heading " + std::to_string(n));
    return s +
           R"(<w:style w:type="character" w:styleId="PageNumber"><w:name w:val="page number"/></w:style></w:styles>)";
}

dorvel::core::BuildMetadata metadata() {
    dorvel::core::BuildMetadata m;
    m.settings = dorvel::core::default_settings();
    m.settings.values.docxShowLineNumbers = true;
    m.settings.values.docxShowPageNumbers = true;
    m.pandoc_metadata = *dorvel::core::read_json(
        R"({"authors":[{"name":"A","affiliations":["X","Y"],"corresponding":true},{"name":"B","affiliation":"X"}]})");
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dorvel::docx;
    static const std::string kStyles = styles();
    static const dorvel::core::BuildMetadata kMetadata = metadata();

    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view body = input.substr(0, split);
    const std::string_view notes = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    DocxPackage package;
    package.insert("[Content_Types].xml",
                   R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
    package.insert("word/_rels/document.xml.rels",
                   R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)");
    package.insert("word/document.xml", "<w:document " + std::string(kNamespaces) + "><w:body>" + std::string(body) +
                                            "</w:body></w:document>");
    package.insert("word/styles.xml", kStyles);
    package.insert("word/numbering.xml", "<w:numbering " + std::string(kNamespaces) + "/>");
    if (!notes.empty()) {
        package.insert("word/footnotes.xml",
                       "<w:footnotes " + std::string(kNamespaces) + ">" + std::string(notes) + "</w:footnotes>");
    }
    for (bool reply : {false, true}) {
        DocxPackage copy = package;
        auto status = finish_docx_package(
            copy, kMetadata, DocxPassFlags{.skip_authors = reply, .reply_marking = reply, .native_headings = !reply},
            [](const std::string&) {}, FinishingTools{.bookmark_seed = 1});
        if (!status.ok()) continue;
        for (const auto& [name, bytes] : copy.parts()) {
            if (name.ends_with(".xml") && !parse_xml_part(bytes).ok()) std::abort();
        }
    }
    return 0;
}
