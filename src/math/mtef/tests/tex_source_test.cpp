#include <gtest/gtest.h>

#include "dorvel/math/mtef.hpp"

namespace dorvel::math {
namespace {

using B = std::vector<std::uint8_t>;

B header() { return {0x05, 0x01, 0x00, 0x07, 0x08, 'D', 'S', 'M', 'T', '7', 0x00, 0x01}; }

B future(std::uint8_t tag, const std::string& payload) {
    B b(payload.size() + 2);
    b[0] = tag;
    b[1] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), b.begin() + 2);
    return b;
}

B cat(std::initializer_list<B> parts) {
    B out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::string kTex = std::string("TeX Input Language") + '\0';

TEST(TexSource, Extraction) {
    struct Case {
        const char* name;
        B mtef;
        std::string expected;  // the source, or the message
        bool ok;
    };
    B long_length = cat({header(), {0x66, 0xFF, 0x00, 0x01}, B(255, 'x')});
    std::vector<Case> cases = {
        {"stored source with CR LF", cat({header(), future(0x66, kTex + "a\r\nb" + '\0'), {0x0A, 0x00}}), "a\r\nb",
         true},
        {"empty source", cat({header(), future(0x66, kTex + '\0')}), "", true},
        {"record 101 skipped", cat({header(), future(0x65, "zz"), future(0x66, kTex + "x" + '\0')}), "x", true},
        {"other translator skipped",
         cat({header(), future(0x66, std::string("Other") + '\0' + "y" + '\0'), future(0x66, kTex + "z" + '\0')}), "z",
         true},
        {"bytes after the source ignored", cat({header(), future(0x66, kTex + "q" + '\0' + "junk")}), "q", true},
        {"too short", {0x05, 0x01, 0x00}, "MTEF payload is too short to contain a version 5 header", false},
        {"version 4",
         {0x04, 0x01, 0x00, 0x07, 0x08, 0x00, 0x01},
         "unsupported MTEF version 4; expected version 5",
         false},
        {"key not terminated",
         {0x05, 0x01, 0x00, 0x07, 0x08, 'D', 'S'},
         "MTEF application key is not null-terminated",
         false},
        {"no options byte",
         {0x05, 0x01, 0x00, 0x07, 0x08, 'D', 0x00},
         "MTEF header is missing the equation-options byte",
         false},
        {"body first", cat({header(), {0x0A}, future(0x66, kTex + "x" + '\0')}),
         "MTEF payload does not contain a TeX Input Language source record; structural fallback is not available",
         false},
        {"nothing after header", header(),
         "MTEF payload does not contain a TeX Input Language source record; structural fallback is not available",
         false},
        {"length missing", cat({header(), {0x66}}), "MTEF unsigned integer is truncated", false},
        {"extended length short", cat({header(), {0x66, 0xFF, 0x01}}), "MTEF extended unsigned integer is truncated",
         false},
        {"payload short", long_length, "MTEF future record 0x66 is truncated: need 256 bytes", false},
        {"no translator terminator", cat({header(), future(0x66, "TeX Input Language")}),
         "MTEF TeX-source record has no translator terminator", false},
        {"no source terminator", cat({header(), future(0x66, kTex)}), "MTEF TeX-source record has no source terminator",
         false},
    };
    for (const auto& c : cases) {
        auto r = extract_tex_source(c.mtef, SourceCodePage{});
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
            EXPECT_EQ(*r, c.expected) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().message(), c.expected) << c.name;
        }
    }
}

TEST(TexSource, DecodesTheStoredCodePage) {
    B gbk = cat({header(), future(0x66, kTex + "\xD6\xD0" + '\0')});
    B bad_utf8 = cat({header(), future(0x66, kTex + "\xFF" + '\0')});
    auto page = [](std::initializer_list<std::pair<const std::string, std::string>> variables) {
        return source_code_page(platform::Environment(variables));
    };
    EXPECT_EQ(*extract_tex_source(gbk, page({{"MATHTYPE_SOURCE_ENCODING", "gbk"}})), "\u4E2D");
    EXPECT_EQ(*extract_tex_source(gbk, page({{"LC_ALL", "zh_CN.GB18030"}})), "\u4E2D");
    EXPECT_EQ(*extract_tex_source(gbk, page({{"LC_ALL", "en_US.UTF-8"}})), "\u00D6\u00D0");
    auto r = extract_tex_source(bad_utf8, page({{"MATHTYPE_SOURCE_ENCODING", "utf-8"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "invalid MTEF TeX source for UTF-8; set MATHTYPE_SOURCE_ENCODING to the source Windows code page");
    EXPECT_FALSE(extract_tex_source(gbk, page({{"MATHTYPE_SOURCE_ENCODING", "latin1"}})).ok());
}

}  // namespace
}  // namespace dorvel::math
