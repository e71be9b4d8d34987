// A raw DOCX shaped like the ones Pandoc writes for a long manuscript:
// headings, body paragraphs with many runs (emphasis, citations, links,
// bookmarks), footnote references, tables with compact cell paragraphs and
// display equations in OMML, plus the usual styles, settings, numbering,
// footnote, relationship and property parts.
#pragma once

#include <string>

#include "dorvel/docx/package.hpp"

namespace dorvel::docx::bench {

inline constexpr const char* kNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:v="urn:schemas-microsoft-com:vml")";

inline void append_run(std::string& out, std::string_view text, std::string_view props = "") {
    out += "<w:r>";
    if (!props.empty()) {
        out += "<w:rPr>";
        out += props;
        out += "</w:rPr>";
    }
    out += R"(<w:t xml:space="preserve">)";
    out += text;
    out += "</w:t></w:r>";
}

inline void append_paragraph(std::string& out, int n) {
    out += R"(<w:p><w:pPr><w:pStyle w:val="BodyText"/></w:pPr>)";
    out += R"(<w:bookmarkStart w:id=")" + std::to_string(n) + R"(" w:name="p)" + std::to_string(n) + R"("/>)";
    for (int i = 0; i < 7; ++i) {
        append_run(out, "The measured response of the sample grows with the applied field &amp; temperature, ");
        append_run(out, "in situ", R"(<w:i/><w:iCs/>)");
        append_run(out, " as reported before ");
        out += R"(<w:hyperlink w:anchor="ref-smith2020" w:history="1">)";
        append_run(out, "(Smith et al. 2020)", R"(<w:rStyle w:val="Hyperlink"/>)");
        out += "</w:hyperlink>";
        append_run(out, " and confirmed by later work; ");
    }
    if (n % 10 == 0) {
        out += R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)";
    }
    out += R"(<w:bookmarkEnd w:id=")" + std::to_string(n) + R"("/></w:p>)";
}

inline void append_heading(std::string& out, int level, int n) {
    out += R"(<w:p><w:pPr><w:pStyle w:val="Heading)" + std::to_string(level) + R"("/></w:pPr>)";
    append_run(out, "Section " + std::to_string(n) + " results and discussion");
    out += "</w:p>";
}

inline void append_table(std::string& out, int n) {
    out += R"(<w:p><w:pPr><w:pStyle w:val="TableCaption"/></w:pPr>)";
    append_run(out, "Table " + std::to_string(n) + ": Measured values for each sample");
    out += "</w:p>";
    out +=
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="Table"/><w:tblW w:type="pct" w:w="5000"/>)"
        R"(<w:tblLook w:firstRow="1" w:lastRow="0" w:firstColumn="0" w:lastColumn="0" w:noHBand="0" w:noVBand="0" w:val="0020"/>)"
        R"(</w:tblPr><w:tblGrid>)";
    for (int c = 0; c < 5; ++c) out += R"(<w:gridCol w:w="1800"/>)";
    out += "</w:tblGrid>";
    for (int r = 0; r < 12; ++r) {
        out += "<w:tr>";
        if (r == 0) out += R"(<w:trPr><w:tblHeader/></w:trPr>)";
        for (int c = 0; c < 5; ++c) {
            out +=
                R"(<w:tc><w:tcPr><w:tcW w:type="dxa" w:w="1800"/></w:tcPr><w:p><w:pPr><w:pStyle w:val="Compact"/><w:jc w:val="center"/></w:pPr>)";
            append_run(out, r == 0 ? "Column header" : std::to_string(r * 10 + c) + ".25 ± 0.03");
            out += "</w:p></w:tc>";
        }
        out += "</w:tr>";
    }
    out += "</w:tbl>";
}

inline void append_equation(std::string& out, int n) {
    out +=
        R"(<w:p><w:pPr><w:pStyle w:val="BodyText"/></w:pPr><m:oMathPara><m:oMathParaPr><m:jc m:val="center"/></m:oMathParaPr><m:oMath>)";
    for (int k = 0; k < 4; ++k) {
        out +=
            R"(<m:f><m:fPr><m:ctrlPr/></m:fPr><m:num><m:sSup><m:e><m:r><m:t>x</m:t></m:r></m:e><m:sup><m:r><m:t>2</m:t></m:r></m:sup></m:sSup>)"
            R"(<m:r><m:t>+</m:t></m:r><m:r><m:t>)" +
            std::to_string(n) +
            R"(</m:t></m:r></m:num><m:den><m:rad><m:radPr><m:degHide m:val="1"/></m:radPr><m:deg/><m:e><m:r><m:t>y</m:t></m:r></m:e></m:rad></m:den></m:f>)"
            R"(<m:r><m:t>=</m:t></m:r><m:nary><m:naryPr><m:chr m:val="∑"/></m:naryPr><m:sub><m:r><m:t>i</m:t></m:r></m:sub><m:sup><m:r><m:t>n</m:t></m:r></m:sup><m:e><m:r><m:t>a</m:t></m:r></m:e></m:nary>)";
    }
    out += "</m:oMath></m:oMathPara></w:p>";
}

inline std::string styles_part() {
    std::string s =
        std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "\n" +
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        "\n  <w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsiTheme=\"minorHAnsi\" "
        "w:eastAsiaTheme=\"minorEastAsia\"/><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing "
        "w:after=\"200\"/></w:pPr></w:pPrDefault></w:docDefaults>\n";
    auto style = [&](const char* type, const char* id, const char* name, const char* extra = "") {
        s += std::string("  <w:style w:type=\"") + type + "\" w:styleId=\"" + id + "\">\n    <w:name w:val=\"" + name +
             "\"/>\n    <w:qFormat/>" + extra + "\n  </w:style>\n";
    };
    style("paragraph", "Normal", "Normal");
    style("paragraph", "BodyText", "Body Text",
          "<w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:before=\"180\" w:after=\"180\"/></w:pPr>");
    style("paragraph", "Compact", "Compact", "<w:basedOn w:val=\"BodyText\"/>");
    style("paragraph", "Title", "Title");
    for (int i = 1; i <= 6; ++i) {
        std::string id = "Heading" + std::to_string(i);
        std::string name = "heading " + std::to_string(i);
        style("paragraph", id.c_str(), name.c_str(),
              "<w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/><w:outlineLvl "
              "w:val=\"0\"/></w:pPr><w:rPr><w:b/></w:rPr>");
    }
    style("paragraph", "Caption", "caption");
    style("paragraph", "TableCaption", "Table Caption", "<w:basedOn w:val=\"Caption\"/>");
    style("paragraph", "Footer", "footer");
    style("character", "PageNumber", "page number");
    style("character", "Hyperlink", "Hyperlink", "<w:rPr><w:color w:val=\"4F81BD\"/></w:rPr>");
    style("character", "FootnoteReference", "footnote reference",
          "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>");
    style("table", "Table", "Table");
    s += "</w:styles>";
    return s;
}

// A package whose document.xml holds `paragraphs` body paragraphs with a
// heading every 40, a table and an equation each 40 paragraphs (so 4,000
// paragraphs carry 100 of each).
inline DocxPackage raw_manuscript(int paragraphs) {
    std::string doc =
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n<w:document " + kNamespaces + "><w:body>";
    doc.reserve(static_cast<std::size_t>(paragraphs) * 4000);
    for (int n = 0; n < paragraphs; ++n) {
        if (n % 40 == 0) append_heading(doc, 1 + (n / 40) % 3, n / 40 + 1);
        append_paragraph(doc, n);
        if (n % 40 == 20) append_table(doc, n / 40 + 1);
        if (n % 40 == 30) append_equation(doc, n / 40 + 1);
    }
    doc +=
        R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/><w:cols w:space="425"/></w:sectPr>)";
    doc += "</w:body></w:document>";

    const std::string decl = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "\n";
    DocxPackage pkg;
    pkg.insert(
        "[Content_Types].xml",
        decl +
            R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
            R"(<Default Extension="png" ContentType="image/png"/>)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
            R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
            R"(<Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>)"
            R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
            R"(<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>)"
            R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
            "</Types>");
    pkg.insert(
        "_rels/.rels",
        decl +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
            "</Relationships>");
    pkg.insert(
        "word/_rels/document.xml.rels",
        decl +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
            R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
            R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>)"
            R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/rId5.png"/>)"
            "</Relationships>");
    pkg.insert("word/document.xml", std::move(doc));
    pkg.insert("word/styles.xml", styles_part());
    pkg.insert("word/settings.xml",
               decl + R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                      "\n  <w:zoom w:percent=\"100\"/>\n  <w:defaultTabStop w:val=\"720\"/>\n</w:settings>");
    pkg.insert(
        "word/numbering.xml",
        decl +
            R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
            R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>)"
            R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>)");
    pkg.insert("word/footnotes.xml",
               decl + R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                      R"(<w:footnote w:id="1"><w:p><w:r><w:t>A note.</w:t></w:r></w:p></w:footnote></w:footnotes>)");
    pkg.insert(
        "docProps/core.xml",
        decl +
            R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/">)"
            "<dc:title>Benchmark manuscript</dc:title></cp:coreProperties>");
    pkg.insert("word/media/rId5.png", std::string(20000, '\x7f'));
    return pkg;
}

}  // namespace dorvel::docx::bench
