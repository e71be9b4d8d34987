// Reading MathType objects of a DOCX back: which elements and relationships
// lead to an object, which failures end the scan and which only cost an
// object, and the map with its JSON form.
#include "dorvel/docx/equations/decode.hpp"
#include "dorvel/docx/equations/import.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/docx/source_properties.hpp"
#include "dorvel/math/mtef.hpp"
#include "dorvel/math/ole.hpp"
#include "zip_fixture.hpp"

namespace dorvel::docx::equations {
namespace {

namespace fs = std::filesystem;
using docx::testing::build_zip;
using docx::testing::ZipEntrySpec;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::string as_text(const math::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A real object, as the built-in encoder makes it.
std::string object_of(std::string_view latex) {
    auto ole = math::latex_to_ole_object(latex);
    EXPECT_TRUE(ole.ok()) << latex;
    return ole.ok() ? as_text(ole->ole) : std::string();
}

// An object whose MTEF carries no TeX source, so only its structure tells
// the equation: the encoder's MTEF with its source record cut out.
std::string structural_object(std::string_view latex) {
    auto ole = math::latex_to_ole_object(latex);
    EXPECT_TRUE(ole.ok());
    math::Bytes mtef = ole->mtef;
    constexpr std::size_t kRecord = 12;  // version, platform, product, versions, "DSMT7\0", options
    EXPECT_EQ(mtef[kRecord], 102);
    std::size_t length = mtef[kRecord + 1], header = 2;
    if (length == 0xFF) length = mtef[kRecord + 2] | (mtef[kRecord + 3] << 8), header = 4;
    mtef.erase(mtef.begin() + kRecord, mtef.begin() + static_cast<std::ptrdiff_t>(kRecord + header + length));
    auto file = math::ole_object_from_mtef(mtef);
    EXPECT_TRUE(file.ok());
    return file.ok() ? as_text(*file) : std::string();
}

const std::string kA = object_of("x^2");
const std::string kB = object_of("\\frac{a}{b}");
const std::string kBroken = "this is no compound file";

constexpr std::string_view kOleType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject";
constexpr std::string_view kImageType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// An object run as Word writes it: the preview and the OLE element.
std::string object_run(const std::string& rid, const std::string& prog_id = "Equation.DSMT4") {
    return R"(<w:r><w:object><v:shape><v:imagedata r:id="rIdImg" o:title=""/></v:shape><o:OLEObject Type="Embed" ProgID=")" +
           prog_id + R"(" ShapeID="_x0000_i1025" r:id=")" + rid + R"("/></w:object></w:r>)";
}

std::string part(const std::string& root, const std::string& body) {
    return "<?xml version=\"1.0\"?><w:" + root +
           R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
           R"( xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:v="urn:schemas-microsoft-com:vml")"
           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:p>)" +
           body + "</w:p></w:" + root + ">";
}
std::string document(const std::string& body) { return part("document", "<w:body>" + body + "</w:body>"); }
// A document part whose body is exactly `body`.
std::string whole_document(const std::string& body) {
    std::string out = part("document", "");
    return out.replace(out.find("<w:p></w:p>"), 11, "<w:body>" + body + "</w:body>");
}

struct Rel {
    std::string id;
    std::string target;
    std::string_view type = kOleType;
    std::string mode;
};

std::string rels(const std::vector<Rel>& list) {
    std::string out = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& r : list) {
        out += R"(<Relationship Id=")" + r.id + R"(" Type=")" + std::string(r.type) + '"';
        if (!r.target.empty()) out += R"( Target=")" + r.target + '"';
        if (!r.mode.empty()) out += R"( TargetMode=")" + r.mode + '"';
        out += "/>";
    }
    return out + "</Relationships>";
}

// A document part and its relationships with one object each.
std::vector<ZipEntrySpec> one_object(const std::string& rid, const std::string& object,
                                     const std::string& prog_id = "Equation.DSMT4") {
    return {{"word/document.xml", document(object_run(rid, prog_id))},
            {"word/_rels/document.xml.rels", rels({{rid, "embeddings/oleObject1.bin"}})},
            {"word/embeddings/oleObject1.bin", object, true}};
}

class DecodeTest : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::vector<ZipEntrySpec>& entries) {
        const fs::path path = dir_.path() / name;
        dorvel::testing::write_file(path, build_zip(entries));
        return path;
    }
    // A package with `document` as its main part, its relationships and
    // content types, to which a build's passes can add.
    static DocxPackage package_of(const std::string& document) {
        DocxPackage package;
        package.insert("word/document.xml", document);
        package.insert("_rels/.rels", rels({}));
        package.insert("[Content_Types].xml",
                       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
        return package;
    }
    fs::path write_built(const std::string& name, const DocxPackage& package) {
        auto zipped = docx_zip_bytes(package);
        EXPECT_TRUE(zipped.ok());
        const fs::path path = dir_.path() / name;
        if (zipped.ok()) dorvel::testing::write_file(path, *zipped);
        return path;
    }
    Result<std::vector<std::string>> scan(const std::vector<ZipEntrySpec>& entries, const DocxReadLimits& limits = {}) {
        return scan_docx_ole_equations(write("scan.docx", entries), limits);
    }
    dorvel::testing::TempDir dir_;
};

TEST_F(DecodeTest, ScanFindsTheObjectsEveryPartShows) {
    struct Case {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        std::vector<std::string> objects;
    };
    const std::vector<Case> cases = {
        {"one object in the body", one_object("rId7", kA), {kA}},
        {"parts in name order: document, footnotes, header",
         {{"word/header1.xml", part("hdr", object_run("rId1"))},
          {"word/_rels/header1.xml.rels", rels({{"rId1", "embeddings/h.bin"}})},
          {"word/footnotes.xml", part("footnotes", object_run("rId1"))},
          {"word/_rels/footnotes.xml.rels", rels({{"rId1", "embeddings/f.bin"}})},
          {"word/document.xml", document(object_run("rId1"))},
          {"word/_rels/document.xml.rels", rels({{"rId1", "embeddings/d.bin"}})},
          {"word/embeddings/h.bin", "H"},
          {"word/embeddings/f.bin", "F"},
          {"word/embeddings/d.bin", "D"}},
         {"D", "F", "H"}},
        {"two references to one part",
         {{"word/document.xml", document(object_run("rId1") + object_run("rId2"))},
          {"word/_rels/document.xml.rels", rels({{"rId1", "embeddings/o.bin"}, {"rId2", "/word/embeddings/o.bin"}})},
          {"word/embeddings/o.bin", kA}},
         {kA, kA}},
        {"a glossary part with its own relationships",
         {{"word/glossary/document.xml", part("glossaryDocument", object_run("rId1"))},
          {"word/glossary/_rels/document.xml.rels", rels({{"rId1", "../embeddings/g.bin"}})},
          {"word/embeddings/g.bin", "G"}},
         {"G"}},
        {"older editors and MathType by name qualify; plain Equation and Word documents do not",
         {{"word/document.xml",
           document(object_run("rId1", "Equation.3") + object_run("rId2", "Equation") +
                    object_run("rId3", "Word.Document.12") + object_run("rId4", "MathType 7 Equation"))},
          {"word/_rels/document.xml.rels",
           rels({{"rId1", "1.bin"}, {"rId2", "2.bin"}, {"rId3", "3.bin"}, {"rId4", "4.bin"}})},
          {"word/1.bin", "1"},
          {"word/2.bin", "2"},
          {"word/3.bin", "3"},
          {"word/4.bin", "4"}},
         {"1", "4"}},
        {"the element is known by its namespace, not its prefix",
         {{"word/document.xml",
           document(
               R"(<x:OLEObject xmlns:x="urn:schemas-microsoft-com:office:office" xmlns:q="http://schemas.openxmlformats.org/officeDocument/2006/relationships" ProgID="Equation.DSMT4" q:id="rId1"/>)"
               R"(<o:OLEObject xmlns:o="urn:other" ProgID="Equation.DSMT4" r:id="rId2"/>)"
               R"(<o:OLEObject ProgID="Equation.DSMT4" id="rId2"/>)")},
          {"word/_rels/document.xml.rels", rels({{"rId1", "1.bin"}, {"rId2", "2.bin"}})},
          {"word/1.bin", "1"},
          {"word/2.bin", "2"}},
         {"1"}},
        {"an external relationship is passed over for a later internal one",
         {{"word/document.xml", document(object_run("rId1"))},
          {"word/_rels/document.xml.rels", rels({{"rId1", "https://example.org/x.bin", kOleType, "External"},
                                                 {"rId1", "media/pic.png", kImageType},
                                                 {"rId1", "embeddings/o.bin"}})},
          {"word/embeddings/o.bin", "O"}},
         {"O"}},
        {"missing pieces yield nothing",
         {{"word/document.xml",
           document(object_run("rId1") + object_run("rId2") + object_run("rId3") + object_run("rId4"))},
          {"word/_rels/document.xml.rels",
           rels({{"rId1", "embeddings/absent.bin"}, {"rId2", ""}, {"rId4", "../../x.bin"}})},
          {"x.bin", "outside"}},
         {}},
        {"a part without its relationships part",
         {{"word/document.xml", document(object_run("rId1"))}, {"word/embeddings/oleObject1.bin", kA}},
         {}},
        {"relationship and other parts are not scanned",
         {{"word/_rels/x.xml", document(object_run("rId1"))},
          {"word/_rels/_rels/x.xml.rels", rels({{"rId1", "../o.bin"}})},
          {"customXml/item1.xml", document(object_run("rId1"))},
          {"customXml/_rels/item1.xml.rels", rels({{"rId1", "o.bin"}})},
          {"word/o.bin", "O"},
          {"customXml/o.bin", "O"}},
         {}},
        {"an object part the reader cannot open yields nothing",
         {{"word/document.xml", document(object_run("rId1"))},
          {"word/_rels/document.xml.rels", rels({{"rId1", "o.bin"}})},
          {"word/o.bin", "O", false, false, false, 0, 6}},
         {}},
    };
    for (const auto& c : cases) {
        auto objects = scan(c.entries);
        ASSERT_TRUE(objects.ok()) << c.name << ": " << objects.error().display();
        EXPECT_THAT(*objects, ElementsAreArray(c.objects)) << c.name;
    }
}

TEST(ResolvePartTarget, StaysInsideThePackage) {
    struct Case {
        std::string_view part, target;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"word/document.xml", "embeddings/oleObject1.bin", "word/embeddings/oleObject1.bin"},
        {"word/document.xml", "../embeddings/x.bin", "embeddings/x.bin"},
        {"word/document.xml", "/word/embeddings/oleObject1.bin", "word/embeddings/oleObject1.bin"},
        {"word/document.xml", "//word/./a//b.bin", "word/a/b.bin"},
        {"word/document.xml", "../../x.bin", std::nullopt},
        {"word/document.xml", "/../x.bin", std::nullopt},
        {"word/glossary/document.xml", "../embeddings/%41\\b.bin", "word/embeddings/%41\\b.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_part_target(c.part, c.target), c.path) << c.target;
}

TEST_F(DecodeTest, ScanFailuresNameTheirCause) {
    const std::string good_rels = rels({{"rId1", "o.bin"}});
    struct Case {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"damaged document part",
         {{"word/document.xml", document(object_run("rId1")), true, false, true}},
         "Cannot read DOCX entry word/document.xml"},
        {"document part in an unsupported method",
         {{"word/document.xml", document(""), false, false, false, 0, 6}},
         "Cannot read DOCX entry word/document.xml"},
        {"damaged object part",
         {{"word/document.xml", document(object_run("rId1"))},
          {"word/_rels/document.xml.rels", good_rels},
          {"word/o.bin", kA, true, false, true}},
         "Cannot read DOCX entry word/o.bin"},
        {"damaged relationships part",
         {{"word/document.xml", document(object_run("rId1"))},
          {"word/_rels/document.xml.rels", good_rels, false, false, true}},
         "Cannot read DOCX entry word/_rels/document.xml.rels"},
        {"part not UTF-8",
         {{"word/styles.xml", "<w:styles>\xff</w:styles>"}},
         "DOCX part word/styles.xml is not valid UTF-8"},
        {"part not well-formed",
         {{"word/settings.xml", "<settings>"}},
         "Cannot parse DOCX part word/settings.xml: no element found at line 1"},
        {"document type declaration",
         {{"word/document.xml", "<!DOCTYPE x [<!ENTITY a \"b\">]><x/>"}},
         "Cannot parse DOCX part word/document.xml: document type declarations are not allowed"},
        {"relationships not well-formed",
         {{"word/document.xml", document(object_run("rId1"))}, {"word/_rels/document.xml.rels", "<Relationships>"}},
         "Cannot parse DOCX part word/_rels/document.xml.rels"},
    };
    for (const auto& c : cases) {
        auto objects = scan(c.entries);
        ASSERT_FALSE(objects.ok()) << c.name;
        EXPECT_THAT(objects.error().display(), HasSubstr(c.message)) << c.name;
    }

    auto missing = scan_docx_ole_equations(dir_.path() / "absent.docx");
    ASSERT_FALSE(missing.ok());
    EXPECT_THAT(missing.error().message(), HasSubstr("DOCX not found: "));
    dorvel::testing::write_file(dir_.path() / "plain.docx", "not a zip archive");
    auto not_zip = scan_docx_ole_equations(dir_.path() / "plain.docx");
    ASSERT_FALSE(not_zip.ok());
    EXPECT_EQ(not_zip.error().message(), "Invalid DOCX ZIP package");
}

// A few kilobytes of ZIP that inflate far past what a part may hold fail
// with a clear error, whatever size the archive declares.
TEST_F(DecodeTest, InflatedSizeIsBounded) {
    const std::string zeros(1 << 20, '\0');
    const DocxReadLimits limits{.max_part_bytes = 64 << 10, .max_total_bytes = 1 << 30};
    for (std::uint32_t declared : {0u, 100u}) {
        auto entries = one_object("rId1", zeros);
        entries[2].declared_size_override = declared;
        auto objects = scan(entries, limits);
        ASSERT_FALSE(objects.ok()) << declared;
        EXPECT_EQ(objects.error().display(),
                  "Cannot read DOCX entry word/embeddings/oleObject1.bin: decompressed size exceeds the limit of 65536 "
                  "bytes")
            << declared;
    }
    // Everything read through one archive counts, repeated references too.
    auto repeated = one_object("rId1", std::string(40 << 10, 'x'));
    repeated[0].data = document(object_run("rId1") + object_run("rId1") + object_run("rId1"));
    auto objects = scan(repeated, {.max_part_bytes = 64 << 10, .max_total_bytes = 100 << 10});
    ASSERT_FALSE(objects.ok());
    EXPECT_THAT(objects.error().display(), HasSubstr("package decompresses to more than 102400 bytes"));
}

TEST(DecodeObject, SourceFirstThenStructure) {
    auto source = decode_equation_object(kB, {});
    ASSERT_TRUE(source.ok()) << source.error().display();
    EXPECT_EQ(*source, "\\frac{a}{b}");

    const std::string bare = structural_object("\\frac{a}{b}");
    auto native =
        math::read_equation_native(std::span(reinterpret_cast<const std::uint8_t*>(bare.data()), bare.size()));
    ASSERT_TRUE(native.ok());
    EXPECT_FALSE(math::extract_tex_source(*native, {}).ok());
    auto rebuilt = decode_equation_object(bare, {});
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().display();
    EXPECT_EQ(*rebuilt, *math::mtef_to_latex(*native));
    EXPECT_THAT(*rebuilt, HasSubstr("\\frac"));

    auto broken = decode_equation_object(kBroken, {});
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().message(), "compound file is shorter than one header sector");
}

TEST_F(DecodeTest, MapHoldsEachObjectOnceAndWarnsOnce) {
    const fs::path first =
        write("first.docx",
              {{"word/document.xml", document(object_run("rId1") + object_run("rId2") + object_run("rId3"))},
               {"word/_rels/document.xml.rels", rels({{"rId1", "b.bin"}, {"rId2", "broken.bin"}, {"rId3", "a.bin"}})},
               {"word/a.bin", kA},
               {"word/b.bin", kB},
               {"word/broken.bin", kBroken}});
    const fs::path second =
        write("second.docx", {{"word/document.xml", document(object_run("rId1") + object_run("rId2"))},
                              {"word/_rels/document.xml.rels", rels({{"rId1", "x.bin"}, {"rId2", "y.bin"}})},
                              {"word/x.bin", kBroken},
                              {"word/y.bin", kA}});
    std::vector<std::string> warnings;
    auto map =
        decode_docx_equations({first, second}, {.warn = [&](std::string_view line) { warnings.emplace_back(line); }});
    ASSERT_TRUE(map.ok()) << map.error().display();
    const std::string a = core::sha1_hex(kA), b = core::sha1_hex(kB), broken = core::sha1_hex(kBroken);
    ASSERT_EQ(map->size(), 3u);
    EXPECT_EQ(map->at(a), "x^2");
    EXPECT_EQ(map->at(b), "\\frac{a}{b}");
    EXPECT_EQ(map->at(broken), std::nullopt);
    EXPECT_THAT(warnings, ElementsAre("[WARN] Could not decode equation " + broken + " in " + first.string() +
                                      ": compound file is shorter than one header sector"));

    // Keys are written in ascending order, whatever the documents' order.
    auto reversed = decode_docx_equations({second, first}, {.warn = [](std::string_view) {}});
    ASSERT_TRUE(reversed.ok());
    EXPECT_EQ(equation_map_json(*reversed), equation_map_json(*map));

    // An unreadable second document fails the whole call.
    auto failed = decode_docx_equations({first, dir_.path() / "absent.docx"}, {.warn = [](std::string_view) {}});
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().message(), HasSubstr("DOCX not found"));

    auto none = decode_docx_equations({}, {.warn = [](std::string_view) {}});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

// Word's fields read back as a build without them writes the same text: a
// REF field a link to the label around its bookmark, a SEQ field its
// number; the bookmark a REF field points at leaves no anchor.
TEST_F(DecodeTest, ImportCopyReadsFieldsBackByTheirStructure) {
    const std::string field_begin = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)";
    const std::string separate = R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
    const std::string field_end = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    auto field = [&](const std::string& instruction, const std::string& result_run) {
        return field_begin + "<w:r><w:instrText> " + instruction + " </w:instrText></w:r>" + separate + result_run +
               field_end;
    };
    const std::string caption =
        R"(<w:bookmarkStart w:id="1" w:name="tbl:setup"/><w:p><w:r><w:t>Table </w:t></w:r>)"
        R"(<w:bookmarkStart w:id="2" w:name="Target7"/>)" +
        field("SEQ Table \\* ARABIC", "<w:r><w:t>1</w:t></w:r>") +
        R"(<w:bookmarkEnd w:id="2"/><w:r><w:t> Setup</w:t></w:r></w:p><w:bookmarkEnd w:id="1"/>)";
    struct Case {
        const char* name;
        std::string paragraph;
        std::string shown;  // in the copy
    };
    const std::vector<Case> cases = {
        {"reference to a bookmark inside a label",
         "<w:p><w:r><w:t>See Table </w:t></w:r>" + field("REF Target7 \\h", "<w:r><w:t>1</w:t></w:r>") + "</w:p>",
         R"(<w:hyperlink w:anchor="tbl:setup"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>)"
         R"(<w:t xml:space="preserve">1</w:t></w:r></w:hyperlink>)"},
        {"superscript citation keeps its format",
         "<w:p>" +
             field("REF Target7 \\h", R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:t>1</w:t></w:r>)") +
             "</w:p>",
         R"(<w:hyperlink w:anchor="tbl:setup"><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>)"},
        {"simple field", R"(<w:p><w:fldSimple w:instr=" REF Target7 \h "><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>)",
         R"(<w:hyperlink w:anchor="tbl:setup">)"},
        {"reference to a bookmark of another part stays a field",
         "<w:p>" + field("REF Elsewhere \\h", "<w:r><w:t>3</w:t></w:r>") + "</w:p>", "REF Elsewhere"},
    };
    for (const auto& c : cases) {
        const fs::path source = write("fields.docx", {{"word/document.xml", whole_document(caption + c.paragraph)}});
        auto copy =
            make_import_copy(source, dir_.path() / "copy.docx", kImportLimits, {.warn = [](std::string_view) {}});
        ASSERT_TRUE(copy.ok()) << c.name << ": " << copy.error().display();
        auto package = read_docx_package(dir_.path() / "copy.docx");
        ASSERT_TRUE(package.ok()) << c.name;
        const std::string& xml = *package->find("word/document.xml");
        EXPECT_THAT(xml, HasSubstr(c.shown)) << c.name;
        // The caption's number is its text; its bookmark no anchor.
        EXPECT_THAT(xml, HasSubstr(R"(<w:r><w:t xml:space="preserve">1</w:t></w:r>)")) << c.name;
        EXPECT_THAT(xml, Not(HasSubstr("SEQ Table"))) << c.name;
        if (c.paragraph.find("Target7") != std::string::npos) {
            EXPECT_THAT(xml, Not(HasSubstr("anchor:Target7"))) << c.name;
        }
    }
}

// The copy the engine imports: decodable objects as markers, their parts
// and previews left out unless something else shows them, undecodable
// objects as they were, bookmarks as marker runs inside paragraphs.
TEST_F(DecodeTest, ImportCopyShowsObjectsAndBookmarksAsMarkers) {
    const std::string picture = R"(<w:r><w:drawing><a:blip xmlns:a="urn:a" r:embed="rIdShared"/></w:drawing></w:r>)";
    const std::string body =
        R"(<w:bookmarkStart w:id="1" w:name="sec:intro"/><w:p><w:pPr/><w:r><w:t>1 Intro</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>a &amp; </w:t></w:r>)" +
        object_run("rId1") +
        R"(<w:bookmarkStart w:id="2" w:name="_Ref9"/><w:bookmarkStart w:id="3" w:name="_GoBack"/>)" +
        R"(<w:r><w:object><v:shape><v:imagedata r:id="rIdShared"/></v:shape><o:OLEObject ProgID="Equation.DSMT4" r:id="rId2"/></w:object></w:r>)" +
        object_run("rId3") + "</w:p>" + R"(<w:bookmarkStart w:id="4" w:name="fig:a"/><w:p>)" + picture +
        R"(</w:p><w:p><w:r><w:t>Figure 1</w:t></w:r></w:p><w:bookmarkStart w:id="5" w:name="left-over"/>)";
    const fs::path source =
        write("in.docx", {{"word/document.xml", whole_document(body)},
                          {"word/_rels/document.xml.rels", rels({{"rId1", "embeddings/a.bin"},
                                                                 {"rId2", "embeddings/b.bin"},
                                                                 {"rId3", "embeddings/broken.bin"},
                                                                 {"rIdImg", "media/preview.wmf", kImageType},
                                                                 {"rIdShared", "media/shared.png", kImageType}})},
                          {"word/embeddings/a.bin", kA, true},
                          {"word/embeddings/b.bin", kB, true},
                          {"word/embeddings/broken.bin", kBroken},
                          {"word/media/preview.wmf", "WMF"},
                          {"word/media/shared.png", "PNG"}});
    std::vector<std::string> warnings;
    auto copy = make_import_copy(source, dir_.path() / "copy.docx", {},
                                 {.warn = [&](std::string_view line) { warnings.emplace_back(line); }});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    auto map = decode_docx_equations({source}, {.warn = [](std::string_view) {}});
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(copy->map, *map);
    EXPECT_EQ(copy->replaced, 2u);
    EXPECT_FALSE(copy->complete);  // the undecodable object keeps its preview
    // It is named by its paragraph, the second of the body.
    EXPECT_THAT(warnings, ElementsAre(::testing::StartsWith("[WARN] Could not decode the equation in paragraph 2 of "
                                                            "word/document.xml of " +
                                                            source.string() + ": ")));

    auto package = read_docx_package(dir_.path() / "copy.docx");
    ASSERT_TRUE(package.ok());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : package->parts()) names.push_back(name);
    // b.bin's preview is also an ordinary picture; a.bin's preview is the
    // broken object's too, so both pictures stay.
    EXPECT_THAT(names, ElementsAre("word/_rels/document.xml.rels", "word/document.xml", "word/embeddings/broken.bin",
                                   "word/media/preview.wmf", "word/media/shared.png"));
    const std::string& xml = *package->find("word/document.xml");
    const auto run = [&](std::string_view kind, std::string_view value) {
        return R"(<w:hyperlink w:anchor=")" + std::string(kImportMarkerOpen) + std::string(kind) + ":" +
               std::string(value) + std::string(kImportMarkerClose) + R"("><w:r><w:t>)" +
               std::string(kImportMarkerOpen) + "</w:t></w:r></w:hyperlink>";
    };
    EXPECT_EQ(import_marker("w:", "anchor", "a&\"<b"),
              R"(<w:hyperlink w:anchor=")" + std::string(kImportMarkerOpen) + "anchor:a&amp;&quot;&lt;b" +
                  std::string(kImportMarkerClose) + R"("><w:r><w:t>)" + std::string(kImportMarkerOpen) +
                  "</w:t></w:r></w:hyperlink>");
    EXPECT_THAT(xml, HasSubstr("<w:body><w:p>" + run("anchor", "sec:intro") + "<w:pPr/><w:r><w:t>1 Intro"));
    // An object's run is closed before its marker and opened after it.
    EXPECT_THAT(xml,
                HasSubstr("<w:r></w:r>" + run("mathtype", core::sha1_hex(kA)) + "<w:r></w:r>" + run("anchor", "_Ref9") +
                          R"(<w:bookmarkStart w:id="3" w:name="_GoBack"/>)" + "<w:r></w:r>" +
                          run("mathtype", core::sha1_hex(kB)) + "<w:r></w:r>" + object_run("rId3")));
    // Before a picture paragraph, the bookmark goes on to the caption.
    EXPECT_THAT(xml, HasSubstr("<w:p>" + picture + "</w:p><w:p>" + run("anchor", "fig:a") + "<w:r><w:t>Figure 1"));
    EXPECT_THAT(xml, HasSubstr(R"(<w:bookmarkStart w:id="5" w:name="left-over"/>)"));
    EXPECT_THAT(xml, Not(HasSubstr("fig:a\"")));
}

// The whole package is held to the limits before the engine sees it,
// whatever the entries declare and whether anything refers to them.
TEST_F(DecodeTest, ImportCopyHoldsTheWholePackageToTheLimits) {
    struct Case {
        const char* name;
        std::vector<ZipEntrySpec> extra;
        DocxReadLimits limits;
        const char* message;
    };
    const std::string zeros(1 << 20, '\0');
    const std::vector<Case> cases = {
        {"picture past the entry limit",
         {{"word/media/big.png", zeros, true}},
         {.max_part_bytes = 64 << 10},
         "Cannot read DOCX entry word/media/big.png: decompressed size exceeds the limit of 65536 bytes"},
        {"size that lies",
         {{"word/media/big.png", zeros, true, false, false, 100}},
         {.max_part_bytes = 64 << 10},
         "Cannot read DOCX entry word/media/big.png: decompressed size exceeds the limit of 65536 bytes"},
        {"all entries past the total",
         {{"a.bin", std::string(40 << 10, 'a'), true}, {"b.bin", std::string(40 << 10, 'b'), true}},
         {.max_part_bytes = 64 << 10, .max_total_bytes = 64 << 10},
         "Cannot read DOCX entry b.bin: package decompresses to more than 65536 bytes"},
        {"too many entries",
         {{"a", "a"}, {"b", "b"}},
         {.max_entries = 4},
         "Invalid DOCX ZIP package: it has 5 entries, more than the limit of 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = one_object("rId1", kA);
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        const fs::path copy = dir_.path() / "copy.docx";
        auto result =
            make_import_copy(write("limits.docx", entries), copy, c.limits, {.warn = [](std::string_view) {}});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().display(), c.message);
        EXPECT_FALSE(fs::exists(copy));
    }
}

// Tables inside one another: the engine's reading time grows with the
// square of the depth, so past the bound the copy is refused, naming the
// part and where the deep tables begin, before the engine starts.
TEST_F(DecodeTest, ImportCopyBoundsTheDepthOfNestedTables) {
    const auto nested = [](std::size_t depth) {
        std::string inner = "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
        for (std::size_t i = 0; i < depth; ++i) inner = "<w:tbl><w:tr><w:tc>" + inner + "<w:p/></w:tc></w:tr></w:tbl>";
        return inner;
    };
    const std::string kBefore = "<w:p><w:r><w:t>Start</w:t></w:r></w:p><w:p/>";
    // Each wraps tables side by side: depth counts those open at once.
    const std::string side_by_side = [&] {
        std::string body;
        for (int i = 0; i < 100; ++i) body += nested(1) + "<w:p/>";
        return body;
    }();
    struct Case {
        const char* name;
        std::string part, body;
        const char* message;  // empty: the copy is made
    };
    const std::vector<Case> cases = {
        {"at the bound", "word/document.xml", nested(64), ""},
        {"many tables side by side", "word/document.xml", side_by_side, ""},
        {"one past the bound", "word/document.xml", kBefore + nested(65),
         "word/document.xml nests tables more than 64 deep (after its paragraph 2); convert reads "
         "tables nested up to 64 deep: turn the inner tables into text in Word (Table Layout > Convert to Text) and "
         "convert again"},
        {"thousands deep in a footnote", "word/footnotes.xml", nested(5000),
         "word/footnotes.xml nests tables more than 64 deep (after its paragraph 0); convert reads "
         "tables nested up to 64 deep: turn the inner tables into text in Word (Table Layout > Convert to Text) and "
         "convert again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZipEntrySpec> entries = {{"word/document.xml", whole_document("<w:p/>")}};
        if (c.part == "word/document.xml") entries = {{"word/document.xml", whole_document(c.body)}};
        else entries.push_back({c.part, whole_document(c.body)});
        const fs::path copy = dir_.path() / "copy.docx";
        auto result =
            make_import_copy(write("nested.docx", entries), copy, kImportLimits, {.warn = [](std::string_view) {}});
        if (std::string_view(c.message).empty()) {
            EXPECT_TRUE(result.ok()) << result.error().display();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().display(), c.message);
            EXPECT_FALSE(fs::exists(copy));
        }
        fs::remove(copy);
    }
}

// An object that stays a picture: the size its shape gives goes to the
// engine in a marker before it, in inches, since the engine's reader drops
// it; a size it cannot tell in inches gives none.
TEST_F(DecodeTest, ImportCopyKeepsTheSizeOfPicturesThatStay) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"width:30pt;height:12pt", "0.4166666666666667in 0.16666666666666666in"},
        {"height: 2.54cm; width:25.4mm;mso-position-horizontal:left", "1in 1in"},
        {"width:96px;height:48px", "1in 0.5in"},
        {"width:50%;height:1in", ""},
        {"width:30pt", ""},
        {"", ""},
    };
    for (const auto& [style, size] : cases) {
        SCOPED_TRACE(style);
        const std::string run = R"(<w:r><w:object><v:shape style=")" + style +
                                R"("><v:imagedata r:id="rIdImg" o:title=""/></v:shape>)"
                                R"(<o:OLEObject Type="Embed" ProgID="Equation.DSMT4" r:id="rId1"/></w:object></w:r>)";
        const fs::path source =
            write("in.docx", {{"word/document.xml", document(run)},
                              {"word/_rels/document.xml.rels", rels({{"rId1", "embeddings/oleObject1.bin"}})},
                              {"word/embeddings/oleObject1.bin", "not an object", true}});
        auto copy =
            make_import_copy(source, dir_.path() / "copy.docx", kImportLimits, {.warn = [](std::string_view) {}});
        ASSERT_TRUE(copy.ok()) << copy.error().display();
        auto package = read_docx_package(dir_.path() / "copy.docx");
        ASSERT_TRUE(package.ok());
        const std::string& xml = *package->find("word/document.xml");
        const std::string marker = std::string(kImportMarkerOpen) + "picture-size:";
        if (size.empty()) {
            EXPECT_THAT(xml, Not(HasSubstr(marker)));
        } else {
            EXPECT_THAT(xml, HasSubstr("<w:r></w:r>" + import_marker("w:", "picture-size", size) + "<w:r><w:object>"));
        }
        fs::remove(dir_.path() / "copy.docx");
    }
}

// What the engine's reader would refuse as "DocxError" is named before it
// starts; a main document the package's relationships name elsewhere is
// one.
TEST_F(DecodeTest, ImportCopySaysWhatIsNoWordDocument) {
    const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
    struct Case {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        const char* message;  // empty: the copy is made
    };
    const std::vector<Case> cases = {
        {"an OpenDocument text renamed",
         {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", "<office:document-content/>"}},
         "it is an OpenDocument file (application/vnd.oasis.opendocument.text) named .docx: save it in Word's format "
         "(.docx) in LibreOffice or Word and convert that"},
        {"no main document",
         {{"_rels/.rels", rels({{"rId1", "word/document.xml", office}})}, {"word/styles.xml", part("styles", "")}},
         "the package holds no word/document.xml, the text of a Word document: it is not a DOCX file, or an "
         "incomplete one; open it in Word and save it as .docx again"},
        {"main document elsewhere",
         {{"_rels/.rels", rels({{"rId1", "/word/main.xml", office}})}, {"word/main.xml", document("")}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = make_import_copy(write("in.docx", c.entries), dir_.path() / "copy.docx", kImportLimits,
                                       {.warn = [](std::string_view) {}});
        if (std::string_view(c.message).empty()) {
            EXPECT_TRUE(result.ok()) << result.error().display();
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().display(), c.message);
        }
        fs::remove(dir_.path() / "copy.docx");
    }
}

// A part that writes Word's namespaces under prefixes of its own gets the
// prefixes the engine's reader looks up bound on its root as well; a part
// that binds them (to whatever namespace) keeps its root as it is.
TEST_F(DecodeTest, ImportCopyBindsThePrefixesTheEngineReads) {
    const std::string word = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const std::string math = "http://schemas.openxmlformats.org/officeDocument/2006/math";
    const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
        {"Word under another prefix", "<x:document xmlns:x=\"" + word + "\"><x:body><x:p/></x:body></x:document>",
         "<x:document xmlns:w=\"" + word + "\" xmlns:x=\"" + word + "\">"},
        {"default namespace, maths declared inside",
         "<document\nxmlns=\"" + word + "\"><body><p><k:oMath xmlns:k=\"" + math + "\"/></p></body></document>",
         "<document xmlns:w=\"" + word + "\" xmlns:m=\"" + math + "\"\nxmlns=\"" + word + "\">"},
        {"bound already", "<w:document xmlns:w = \"" + word + "\"><w:body/></w:document>",
         "<w:document xmlns:w = \"" + word + "\">"},
        {"the reader's prefix bound elsewhere",
         "<x:document xmlns:w=\"urn:other\" xmlns:x=\"" + word + "\"><x:body/></x:document>",
         "<x:document xmlns:w=\"urn:other\" xmlns:x=\"" + word + "\">"},
    };
    for (const auto& [name, xml, root] : cases) {
        SCOPED_TRACE(name);
        const fs::path source = write("in.docx", {{"word/document.xml", xml}});
        auto copy =
            make_import_copy(source, dir_.path() / "copy.docx", kImportLimits, {.warn = [](std::string_view) {}});
        ASSERT_TRUE(copy.ok()) << copy.error().display();
        auto package = read_docx_package(dir_.path() / "copy.docx");
        ASSERT_TRUE(package.ok());
        EXPECT_THAT(*package->find("word/document.xml"), ::testing::StartsWith(root));
        fs::remove(dir_.path() / "copy.docx");
    }
}

// The leading paragraphs a build printed from its front matter.
const std::string kFrontMatter = R"(<w:p><w:pPr><w:pStyle w:val="Title"/></w:pPr><w:r><w:t>On Waves</w:t></w:r></w:p>)"
                                 R"(<w:p><w:pPr><w:pStyle w:val="Authors"/></w:pPr><w:r><w:t>Ada</w:t></w:r></w:p>)"
                                 R"(<w:p><w:pPr><w:pStyle w:val="Abstract"/></w:pPr><w:r><w:t>Short.</w:t></w:r>)" +
                                 object_run("rId1") + "</w:p>";
const std::string kText = R"(<w:p><w:pPr><w:pStyle w:val="BodyText"/></w:pPr><w:r><w:t>Body.</w:t></w:r></w:p>)";

core::MetadataValue json_value(const std::string& text) {
    auto value = core::read_json(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : core::MetadataValue();
}

// A build's front matter comes back whole, the paragraphs printed from it
// leave the engine's copy; a document without the record keeps them.
TEST_F(DecodeTest, ImportCopyLeavesOutTheFrontMatterABuildStored) {
    const auto front =
        json_value(R"({"title":"On Waves","authors":[{"name":"Ada","email":"ada@x.org"}],"abstract":"Short."})");
    DocxPackage built = package_of(whole_document(kFrontMatter + kText));
    built.insert("word/_rels/document.xml.rels", rels({{"rId1", "embeddings/a.bin"}}));
    built.insert("word/embeddings/a.bin", kA);
    auto tree = parse_docx_part(built, "word/document.xml");
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(store_front_matter(built, *tree, front).ok());

    auto copy = make_import_copy(write_built("built.docx", built), dir_.path() / "copy.docx", kImportLimits,
                                 {.warn = [](std::string_view) {}});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    ASSERT_TRUE(copy->properties.stored);
    EXPECT_EQ(copy->properties.stored->front_matter, front);
    auto package = read_docx_package(dir_.path() / "copy.docx");
    ASSERT_TRUE(package.ok());
    const std::string& xml = *package->find("word/document.xml");
    EXPECT_THAT(xml, HasSubstr("<w:body>" + kText + "</w:body>"));
    EXPECT_EQ(copy->replaced, 0u);  // the abstract's equation went with it

    std::vector<std::string> said;
    auto markdown = imported_markdown(
        {.pandoc = "Body.\n", .properties = copy->properties, .document = "built.docx", .markdown = "built.md"},
        [&](std::string_view line) { said.emplace_back(line); });
    ASSERT_TRUE(markdown.ok()) << markdown.error().display();
    EXPECT_EQ(
        *markdown,
        "---\ntitle: On Waves\nauthors:\n  - name: Ada\n    email: \"ada@x.org\"\nabstract: Short.\n---\n\nBody.\n");
    EXPECT_TRUE(said.empty()) << said.front();

    // The same document without the record: everything stays for Pandoc.
    const fs::path plain = write("plain.docx", {{"word/document.xml", whole_document(kFrontMatter + kText)}});
    auto kept = make_import_copy(plain, dir_.path() / "copy2.docx", kImportLimits, {.warn = [](std::string_view) {}});
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(kept->properties.stored);
    auto kept_package = read_docx_package(dir_.path() / "copy2.docx");
    ASSERT_TRUE(kept_package.ok());
    EXPECT_THAT(*kept_package->find("word/document.xml"), HasSubstr("On Waves"));
}

// A build renamed the bookmarks Word refuses and stored the old names; the
// copy carries the old names on bookmarks, on their markers and on links,
// and leaves every other name as it is.
TEST_F(DecodeTest, ImportCopyRestoresTheNamesABuildGaveItsBookmarks) {
    const std::string body =
        R"(<w:p><w:bookmarkStart w:id="1" w:name="sec_a"/><w:r><w:t>A</w:t></w:r><w:bookmarkEnd w:id="1"/></w:p>)"
        R"(<w:p><w:hyperlink w:anchor="sec_a"><w:bookmarkStart w:id="2" w:name='fig_b'/>)"
        R"(<w:r><w:t>1</w:t></w:r><w:bookmarkEnd w:id="2"/></w:hyperlink>)"
        R"(<w:hyperlink w:tooltip="sec_a" w:anchor="Other_1"><w:r><w:t>2</w:t></w:r></w:hyperlink></w:p>)";
    DocxPackage built = package_of(whole_document(body));
    ASSERT_TRUE(
        store_custom_property_pieces(built, kBookmarkNamesProperty, R"({"sec_a":"sec:a","fig_b":"fig:b&c"})").ok());

    auto copy = make_import_copy(write_built("built.docx", built), dir_.path() / "copy.docx", kImportLimits,
                                 {.warn = [](std::string_view) {}});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    auto package = read_docx_package(dir_.path() / "copy.docx");
    ASSERT_TRUE(package.ok());
    const std::string& xml = *package->find("word/document.xml");
    struct Case {
        const char* name;
        std::string shown;
        bool present;
    };
    const std::vector<Case> cases = {
        {"bookmark become a marker", std::string(kImportMarkerOpen) + "anchor:sec:a" + std::string(kImportMarkerClose),
         true},
        {"link", R"(<w:hyperlink w:anchor="sec:a">)", true},
        {"bookmark inside a link, escaped", R"(w:name='fig:b&amp;c')", true},
        {"a tooltip of the same text", R"(w:tooltip="sec_a" w:anchor="Other_1")", true},
        {"no link to the new name left", R"(w:anchor="sec_a")", false},
    };
    for (const auto& c : cases) {
        if (c.present) EXPECT_THAT(xml, HasSubstr(c.shown)) << c.name;
        else EXPECT_THAT(xml, Not(HasSubstr(c.shown))) << c.name;
    }
}

// The front matter from what a build stored, checked against what the
// document prints now, or from Pandoc's and the document's properties.
TEST(ImportedMarkdown, FrontMatterFromTheBuildOrTheDocument) {
    const auto stored = StoredFrontMatter{
        json_value(R"({"title":"Old","authors":[{"name":"Ada"}],"keywords":["a"],"bibliography":"r.bib"})"),
        {{"title", printed_digest("Old\n")},
         {"authors", printed_digest("Ada\n")},
         {"keywords", printed_digest("Keywords: a\n")}}};
    const PrintedGroups same = {{"title", "Old\n"}, {"authors", "Ada\n"}, {"keywords", "Keywords: a\n"}};
    struct Case {
        const char* name;
        std::optional<StoredFrontMatter> stored;
        PrintedGroups printed;
        std::string pandoc;
        std::vector<std::pair<std::string, std::string>> custom;
        std::optional<std::string> language, keywords;
        std::string front;  // the YAML between the rules
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"as built",
         stored,
         same,
         "",
         {},
         "zh-Hans",
         {},
         "title: Old\nauthors:\n  - name: Ada\nkeywords:\n  - a\nbibliography: r.bib\nlang: zh-Hans\n",
         {}},
        {"title changed in Word",
         stored,
         {{"title", "New title\n"}, {"authors", "Ada\n"}, {"keywords", "Keywords: a\n"}},
         "",
         {},
         {},
         {},
         "title: New title\nauthors:\n  - name: Ada\nkeywords:\n  - a\nbibliography: r.bib\n",
         {"[WARN] The title of in.docx was changed after it was built; out.md takes the text it shows now, without "
          "its formatting"}},
        {"authors and keywords changed",
         stored,
         {{"title", "Old\n"}, {"authors", "Ada, Bo\n"}, {"keywords", "关键词：甲，乙; c\n"}},
         "",
         {},
         {},
         {},
         "title: Old\nauthors:\n  - name: Ada\nkeywords:\n  - 甲\n  - 乙\n  - c\nbibliography: r.bib\n",
         {"[WARN] The keywords of in.docx was changed after it was built; out.md takes those it shows now",
          "[WARN] The author block of in.docx was changed after it was built; out.md keeps the authors it was built "
          "with; carry the changes over by hand"}},
        {"foreign document",
         {},
         {},
         "---\ntitle: T\ndorvel-import:\n  bibliography: true\n---\n",
         {{"bibliography", "refs.bib"}},
         "en-GB",
         "x, z",
         "title: T\nkeywords:\n  - x\n  - z\nbibliography: refs.bib\nlang: en-GB\n",
         {}},
        {"reference list, no bibliography",
         {},
         {},
         "---\ndorvel-import:\n  bibliography: true\n---\n",
         {},
         {},
         {},
         "",
         {"[INFO] in.docx holds a reference list but names no bibliography file: add \"bibliography: <file>\" to the "
          "front matter of out.md, so that the citations print again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportProperties properties{c.stored, c.printed, c.language, c.keywords, c.custom};
        std::vector<std::string> said;
        auto markdown = imported_markdown(
            {.pandoc = c.pandoc + "Body.\n", .properties = properties, .document = "in.docx", .markdown = "out.md"},
            [&](std::string_view line) { said.emplace_back(line); });
        ASSERT_TRUE(markdown.ok()) << markdown.error().display();
        EXPECT_EQ(*markdown, (c.front.empty() ? "" : "---\n" + c.front + "---\n\n") + "Body.\n");
        EXPECT_EQ(said, c.said);
    }
}

// What the engine's copy does with equation tables, with entries and
// targets that leave the package, and with large pictures.
TEST_F(DecodeTest, ImportCopyLabelsEquationTablesAndKeepsToThePackage) {
    const std::string math = R"(<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"/>)";
    const std::string cell = "<w:tc><w:p>";
    const std::string body =
        R"(<w:bookmarkStart w:id="1" w:name="eq:loss"/><w:tbl><w:tr>)" + cell + "</w:p></w:tc>" + cell + math +
        "</w:p></w:tc>" + cell + R"(<w:r><w:t>(1)</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:bookmarkEnd w:id="1"/>)" +
        R"(<w:bookmarkStart w:id="2" w:name="fig:two"/><w:tbl><w:tr>)" + cell + math + "</w:p></w:tc></w:tr><w:tr>" +
        cell + "</w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>Figure 2</w:t></w:r></w:p>" +
        R"(<w:p><w:r><w:drawing><a:blip xmlns:a="urn:a" r:embed="rIdUp"/></w:drawing></w:r></w:p>)" +
        // Word math the build coloured as revised, and some it did not.
        R"(<w:p><m:oMathPara xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:oMath>)"
        R"(<m:r><w:rPr><w:color w:val="FF0000"/></w:rPr><m:t>x</m:t></m:r></m:oMath></m:oMathPara></w:p>)"
        R"(<w:p><m:oMathPara xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:oMath>)"
        R"(<m:r><w:rPr><w:color w:val="FF0000"/></w:rPr><m:t>x</m:t></m:r><m:r><m:t>y</m:t></m:r></m:oMath></m:oMathPara></w:p>)";
    const std::string big(2 << 20, 'p');
    const fs::path source =
        write("in.docx", {{"word/document.xml", whole_document(body)},
                          {"word/_rels/document.xml.rels",
                           rels({{"rIdUp", "../../secret.png", kImageType}, {"rIdBig", "media/big.png", kImageType}})},
                          {"word/media/big.png", big, true},
                          {"../escape.png", "x"},
                          {"word/media/../../x.png", "x"}});
    std::vector<std::string> said;
    auto copy = make_import_copy(source, dir_.path() / "copy.docx", kImportLimits,
                                 {.warn = [&](std::string_view line) { said.emplace_back(line); }});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    const std::string shown = source.string();
    EXPECT_THAT(said, ElementsAre("[WARN] " + shown +
                                      ": word/_rels/document.xml.rels refers to ../../secret.png, "
                                      "outside the package; the reference leads nowhere",
                                  "[WARN] " + shown +
                                      ": the package entry ../escape.png names a place outside the "
                                      "package; it is left out",
                                  "[WARN] " + shown +
                                      ": the package entry word/media/../../x.png names a place "
                                      "outside the package; it is left out"));
    auto package = read_docx_package(dir_.path() / "copy.docx");
    ASSERT_TRUE(package.ok());
    EXPECT_FALSE(package->contains("../escape.png"));
    const std::string& xml = *package->find("word/document.xml");
    // The equation's bookmark stands beside its number; the other table's
    // goes on to the caption after it.
    EXPECT_THAT(xml, HasSubstr("<w:p>" + import_marker("w:", "anchor", "eq:loss") + "<w:r><w:t>(1)"));
    EXPECT_THAT(xml, HasSubstr("<w:p>" + import_marker("w:", "anchor", "fig:two") + "<w:r><w:t>Figure 2"));
    const std::string revised = import_marker("w:", "revision", "");
    EXPECT_THAT(xml, HasSubstr("<w:p>" + revised + "<m:oMathPara"));
    EXPECT_EQ(xml.find(revised), xml.rfind(revised)) << "only the formula all in red";

    // The large picture reaches the engine as a stand-in, and is written
    // whole where the engine extracted it.
    EXPECT_THAT(copy->stand_ins, ElementsAre("word/media/big.png"));
    EXPECT_LT(package->find("word/media/big.png")->size(), 100u);
    dorvel::testing::write_file(dir_.path() / "work/media/big.png", *package->find("word/media/big.png"));
    ASSERT_TRUE(restore_pictures(source, *copy, dir_.path() / "work").ok());
    EXPECT_EQ(dorvel::testing::read_file(dir_.path() / "work/media/big.png"), big);
}

// Which objects the copy marks as standing alone in their paragraph, as
// the import filter shows them: display or inline math.
TEST_F(DecodeTest, ImportCopyMarksTheObjectsThatStandAlone) {
    const std::string obj = object_run("rId1"), tab = "<w:r><w:tab/></w:r>";
    const auto t = [](const std::string& text) { return R"(<w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r>"; };
    const auto p = [](const std::string& inner) { return "<w:p>" + inner + "</w:p>"; };
    const auto row = [&](const std::vector<std::string>& cells) {
        std::string out = "<w:tr>";
        for (const auto& c : cells) out += "<w:tc>" + p(c) + "</w:tc>";
        return out + "</w:tr>";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"alone", p(obj)},
        {"between tabs, numbered", p(tab + obj + tab + t("(1)"))},
        {"bookmarked, a chapter number", p(R"(<w:bookmarkStart w:id="1" w:name="_Ref1"/>)" + obj + t(" (2-1)"))},
        {"in text", p(t("Text ") + obj)},
        {"followed by text", p(obj + t(" (4) and more"))},
        {"beside a picture", p(obj + R"(<w:r><w:drawing/></w:r>)")},
        {"equation table", "<w:tbl>" + row({"", obj, t("(2)")}) + "</w:tbl>"},
        {"formula and number", "<w:tbl>" + row({obj, t("(3)")}) + "</w:tbl>"},
        {"number cell first", "<w:tbl>" + row({t("(3)"), obj}) + "</w:tbl>"},
        {"table of two rows", "<w:tbl>" + row({"", obj, t("(2)")}) + row({"", "", ""}) + "</w:tbl>"},
    };
    std::string body;
    for (const auto& c : cases) body += c.second;
    body += p(obj + obj);  // two in one paragraph: both inline
    const fs::path source = write("in.docx", {{"word/document.xml", whole_document(body)},
                                              {"word/_rels/document.xml.rels", rels({{"rId1", "embeddings/a.bin"}})},
                                              {"word/embeddings/a.bin", kA, true}});
    auto copy = make_import_copy(source, dir_.path() / "copy.docx", kImportLimits, {.warn = [](std::string_view) {}});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    auto package = read_docx_package(dir_.path() / "copy.docx");
    ASSERT_TRUE(package.ok());
    const std::string& xml = *package->find("word/document.xml");
    std::vector<std::string> kinds;
    const std::string open = std::string(kImportMarkerOpen);
    for (auto at = xml.find(open + "mathtype"); at != std::string::npos; at = xml.find(open + "mathtype", at + 1)) {
        kinds.push_back(xml.compare(at + open.size(), 17, "mathtype-display:") == 0 ? "display" : "inline");
    }
    const std::vector<std::string> expected = {"display", "display", "display", "inline", "inline", "inline",
                                               "display", "display", "inline",  "inline", "inline", "inline"};
    ASSERT_EQ(kinds.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(kinds[i], expected[i]) << cases[i].first;
    EXPECT_EQ(kinds[10], "inline");
    EXPECT_EQ(kinds[11], "inline");
}

// The attributes a build wrote into a data table come back as caption
// attributes: cell margins (in points, exactly) and rows all in red.
TEST_F(DecodeTest, ImportCopyCarriesTableAttributes) {
    const auto margins = [](int top, int left, int bottom, int right) {
        return "<w:tblCellMar><w:top w:w=\"" + std::to_string(top) + "\" w:type=\"dxa\"/><w:left w:w=\"" +
               std::to_string(left) + "\" w:type=\"dxa\"/><w:bottom w:w=\"" + std::to_string(bottom) +
               "\" w:type=\"dxa\"/><w:right w:w=\"" + std::to_string(right) + "\" w:type=\"dxa\"/></w:tblCellMar>";
    };
    const auto row = [](bool red) {
        const std::string color = red ? R"(<w:rPr><w:color w:val="FF0000"/></w:rPr>)" : "";
        return "<w:tr><w:tc><w:p><w:r>" + color + "<w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r>" + color +
               "<w:t>b</w:t></w:r></w:p></w:tc></w:tr>";
    };
    const auto table = [](const std::string& style, const std::string& properties, const std::string& rows) {
        return R"(<w:tbl><w:tblPr><w:tblStyle w:val=")" + style + R"("/>)" + properties + "</w:tblPr>" + rows +
               "</w:tbl>";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {table("Table", margins(56, 56, 56, 56), row(false) + row(false) + row(true)),
         "cell_margin=2.8pt revision_rows=3"},
        {table("Table", margins(0, 113, 0, 113), row(true) + row(true)),
         "cell_margin_bottom=0pt cell_margin_left=5.65pt cell_margin_right=5.65pt cell_margin_top=0pt revision_rows=*"},
        {table("Table", "", row(false)), ""},
        {table("TableNormal", margins(0, 0, 0, 0), row(true)), ""},  // a layout table of the build
    };
    std::string body;
    for (const auto& c : cases) body += c.first + "<w:p/>";
    const fs::path source = write("in.docx", {{"word/document.xml", whole_document(body)}});
    auto copy = make_import_copy(source, dir_.path() / "copy.docx", kImportLimits, {.warn = [](std::string_view) {}});
    ASSERT_TRUE(copy.ok()) << copy.error().display();
    auto package = read_docx_package(dir_.path() / "copy.docx");
    ASSERT_TRUE(package.ok());
    const std::string& xml = *package->find("word/document.xml");
    std::vector<std::string> found;
    const std::string open = std::string(kImportMarkerOpen) + "table:", close = std::string(kImportMarkerClose);
    for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
        found.push_back(xml.substr(at + open.size(), xml.find(close, at) - at - open.size()));
    }
    EXPECT_THAT(found, ElementsAre(cases[0].second, cases[1].second));
    // In the first paragraph of the table.
    EXPECT_THAT(xml, HasSubstr("<w:tc><w:p>" + import_marker("w:", "table", cases[0].second) + "<w:r><w:t>a"));
}

TEST(EquationMapJson, CompactWithEscapes) {
    EXPECT_EQ(equation_map_json({}), "{}");
    EquationLatexMap map = {{"b", "\\text{\"q\"}\n\\\\"}, {"a", std::nullopt}, {"c", "$x$"}};
    EXPECT_EQ(equation_map_json(map), R"({"a":false,"b":"\\text{\"q\"}\n\\\\","c":"$x$"})");
    EXPECT_EQ(core::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace dorvel::docx::equations
