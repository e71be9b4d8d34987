#include "dorvel/core/digest.hpp"
#include "dorvel/reply/line_source_pdf.hpp"
#include "dorvel/testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <stdexcept>

namespace dorvel::reply {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Entry {
    std::string name, content;
};

// A ZIP with the entries in the given order, stored or deflated, stamped
// with `mtime`.
void write_zip(const fs::path& path, const std::vector<Entry>& entries, bool deflate, time_t mtime) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        zip_int64_t index;
        if (e.name.ends_with('/')) {
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            index = zip_file_add(z, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), mtime, 0);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

std::string core_xml(std::string_view created, std::string_view modified) {
    return R"(<cp:coreProperties xmlns:cp="c" xmlns:dcterms="d"><dc:title>T</dc:title><dcterms:created x="1">)" +
           std::string(created) + "</dcterms:created><dcterms:modified>" + std::string(modified) +
           "</dcterms:modified></cp:coreProperties>";
}

std::string digest_of(const fs::path& path) {
    auto digest = docx_content_digest(path);
    EXPECT_TRUE(digest.ok()) << (digest.ok() ? "" : digest.error().display());
    return digest.ok() ? *digest : "";
}

TEST(LineSourcePdf, DigestIgnoresTimesOrderAndCompression) {
    TempDir dir;
    const Entry document{"word/document.xml", "<w:document>one</w:document>"};
    write_zip(dir / "a.docx", {document, {"docProps/core.xml", core_xml("2020-01-01", "2020-01-02")}}, true, 1000);
    write_zip(dir / "b.docx",
              {{"docProps/", ""}, {"docProps/core.xml", core_xml("2024-05-05T10:00Z", "2025")}, document}, false,
              2000000);
    write_zip(dir / "c.docx",
              {{"word/document.xml", "<w:document>two</w:document>"},
               {"docProps/core.xml", core_xml("2020-01-01", "2020-01-02")}},
              true, 1000);
    const std::string a = digest_of(dir / "a.docx");
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a, digest_of(dir / "b.docx"));
    EXPECT_NE(a, digest_of(dir / "c.docx"));

    // The digest hashes (length, name, length, content) per entry in name order.
    core::Sha256Hasher hasher;
    auto field = [&](std::string_view bytes) {
        std::string length(8, '\0');
        for (int i = 0; i < 8; ++i) length[7 - i] = static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
        hasher.update(length);
        hasher.update(bytes);
    };
    const std::string stripped = core_xml("", "");
    field("docProps/core.xml");
    field(stripped);
    field(document.name);
    field(document.content);
    EXPECT_EQ(a, core::hex_lower(hasher.finish()));

    write_zip(dir / "bad.docx", {{"docProps/core.xml", "\xFF\xFE"}}, true, 1000);
    auto bad = docx_content_digest(dir / "bad.docx");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "docProps/core.xml is not valid UTF-8");
}

TEST(LineSourcePdf, CacheKeyNamesTheConverter) {
    EXPECT_EQ(line_source_cache_key("libreoffice", "/p/manuscript.md", std::string(64, 'a')),
              "native-reply-v1:0.9.9:libreoffice:/p/manuscript.md:" + std::string(64, 'a'));
}

// A printer that writes a tiny PDF and counts its runs.
struct CountingPrinter {
    int runs = 0;
    bool write = true;
    DocxPrinter printer() {
        return {"test", [this](const fs::path&, const fs::path& pdf, const fs::path&) -> Status {
                    ++runs;
                    if (write) testing::write_file(pdf, "%PDF-1.4 run " + std::to_string(runs));
                    return {};
                }};
    }
};

TEST(LineSourcePdf, UnchangedContentComesFromTheProjectCache) {
    TempDir dir;
    const fs::path project = dir / "project";
    fs::create_directories(project / "work");
    const fs::path previous = fs::current_path();
    fs::current_path(project);

    write_zip(project / "m.docx", {{"word/document.xml", "<w:document>one</w:document>"}}, true, 1000);
    CountingPrinter counting;
    const LinePrinting printing{.printer = counting.printer(), .cache_dir = dir / "cache"};
    auto first = line_source_pdf("m.docx", "m.docx", project / "work", printing);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_EQ(first->parent_path(), project / "work");
    EXPECT_EQ(testing::read_file(*first), "%PDF-1.4 run 1");

    // Rebuilt with other times, found by a relative or an absolute path: a hit.
    write_zip(project / "m.docx", {{"word/document.xml", "<w:document>one</w:document>"}}, false, 5000);
    fs::remove(*first);
    auto second = line_source_pdf(project / "m.docx", project / "m.docx", project / "work", printing);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(testing::read_file(*second), "%PDF-1.4 run 1");
    EXPECT_EQ(counting.runs, 1);

    // Another source path is another key; a printer that writes nothing fails
    // and leaves nothing in the cache.
    fs::copy_file(project / "m.docx", project / "copy.docx");
    counting.write = false;
    auto failed = line_source_pdf("copy.docx", "copy.docx", project / "work", printing);
    ASSERT_FALSE(failed.ok());
    EXPECT_THAT(failed.error().message(), ::testing::StartsWith("LibreOffice conversion did not create PDF: "));
    EXPECT_EQ(counting.runs, 2);
    EXPECT_EQ(testing::entries(dir / "cache").size(), 1u);
    fs::current_path(previous);
}

}  // namespace
}  // namespace dorvel::reply
