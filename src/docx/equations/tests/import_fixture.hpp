// Small DOCX files with MathType equation objects as Word lays them out: a
// preview picture in VML beside the OLE element, each reached through the
// document's relationships. The objects' bytes are the caller's, so a test
// can give real objects, broken ones or plain markers.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/core/digest.hpp"
#include "dorvel/docx/package.hpp"

namespace dorvel::docx::equations::testing {

// Starts with a blank so that it can follow an element name directly, as in make_docx. It has to
// declare each prefix that the run builders below use, or the document would not be well-formed
// for a namespace-aware parser.
inline constexpr const char* kNamespaces =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:v="urn:schemas-microsoft-com:vml")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")";
// Ends in a slash; make_docx adds "image" or "oleObject" to get the full relationship type.
inline constexpr const char* kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// An equation object run: preview picture `image` and object `ole`, both
// relationship ids.
inline std::string object(const std::string& image, const std::string& ole,
                          const std::string& prog_id = "Equation.DSMT4") {
    // The id `ole` also ties the object to its shape: for object("i1", "o1") the shape is "so1",
    // ShapeID repeats "so1", and r:id is "o1". Using one id for two objects would therefore give
    // two shapes the same name.
    return R"(<w:r><w:object><v:shape id="s)" + ole + R"(" style="width:30pt;height:12pt"><v:imagedata r:id=")" +
           image + R"(" o:title=""/></v:shape><o:OLEObject Type="Embed" ProgID=")" + prog_id + R"(" ShapeID="s)" + ole +
           R"(" DrawAspect="Content" r:id=")" + ole + R"("/></w:object></w:r>)";
}
// The text goes in as raw XML, so a caller must escape "&" and "<" itself. Blanks at either end
// are kept by xml:space.
inline std::string text(const std::string& t) { return R"(<w:r><w:t xml:space="preserve">)" + t + "</w:t></w:r>"; }
// An ordinary picture (DrawingML) showing relationship `image`.
inline std::string picture(const std::string& image) {
    // The extent is in EMU, 12700 to the point: 381000 by 152400 is 30pt by 12pt, the same size as
    // the shape in object().
    return R"(<w:r><w:drawing><wp:inline><wp:extent cx="381000" cy="152400"/><wp:docPr id="9" name="P"/>)"
           R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
           R"(<pic:nvPicPr><pic:cNvPr id="9" name="P"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=")" +
           image +
           R"("/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)";
}

// A DOCX with the paragraphs, the previews image{N}.wmf (relationship
// "i{N}") and the objects oleObject{N}.bin (relationship "o{N}") holding
// the given bytes.
inline std::string make_docx(const std::vector<std::string>& paragraphs, int previews,
                             const std::vector<std::string>& objects) {
    docx::DocxPackage p;
    // Parts get their type by extension; the main document needs an override because it would
    // otherwise count as plain XML.
    p.insert(
        "[Content_Types].xml",
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="wmf" ContentType="image/x-wmf"/>)"
        R"(<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.oleObject"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)");
    p.insert(
        "_rels/.rels",
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    std::string body;
    // Each entry is the inside of one paragraph, for example text("a") + object("i1", "o1").
    for (const auto& paragraph : paragraphs) body += "<w:p>" + paragraph + "</w:p>";
    p.insert("word/document.xml", std::string("<?xml version=\"1.0\"?><w:document") + kNamespaces + "><w:body>" + body +
                                      "</w:body></w:document>");
    std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    // Counts from 1, so `previews` of 2 gives i1 and i2, and 0 gives none. The parts hold the
    // plain text "WMF1", "WMF2", which a test can recognise but which is no real metafile.
    for (int i = 1; i <= previews; ++i) {
        const std::string n = std::to_string(i);
        rels += R"(<Relationship Id="i)" + n + R"(" Type=")" + std::string(kRelBase) + R"(image" Target="media/image)" +
                n + R"(.wmf"/>)";
        p.insert("word/media/image" + n + ".wmf", "WMF" + n);
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Ids start at 1 while the vector starts at 0: objects[0] becomes "o1" in oleObject1.bin.
        // Nothing checks that the ids used in the paragraphs exist, so a test may also point at a
        // missing one.
        const std::string n = std::to_string(i + 1);
        rels += R"(<Relationship Id="o)" + n + R"(" Type=")" + std::string(kRelBase) +
                R"(oleObject" Target="embeddings/oleObject)" + n + R"(.bin"/>)";
        p.insert("word/embeddings/oleObject" + n + ".bin", objects[i]);
    }
    // Has to come after both loops, which add to `rels`; the closing tag is added only here.
    p.insert("word/_rels/document.xml.rels", rels + "</Relationships>");
    auto bytes = docx::docx_zip_bytes(p);
    // The function returns the bare bytes, so a failure to pack is thrown, and GoogleTest reports
    // it as a failed test.
    if (!bytes.ok()) throw std::runtime_error(bytes.error().display());
    return *bytes;
}

// Builds a JSON object whose keys are the SHA-1 of each object's bytes. Values go in as raw JSON,
// so a string value must bring its own quotes. The same bytes given twice produce the same key
// twice.
inline std::string map_json(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = "{";
    for (const auto& [object, value] : entries) {
        // A length above 1 means that an entry already follows the brace. With no entries the
        // result is "{}".
        if (out.size() > 1) out += ",";
        out += "\"" + core::sha1_hex(object) + "\":" + value;
    }
    return out + "}";
}

}  // namespace dorvel::docx::equations::testing
