/*
 * Tests the equation cache step by step: LaTeX becomes a payload, payload and context become a
 * key, and the key names an entry file that is then found, missing or damaged. The CacheTest
 * fixture gives each test its own directory and layout engines that count their runs, which is how
 * a test tells a hit from a conversion. EntryParts takes an entry file apart and rebuilds it with
 * a fresh digest, so that damage can reach the checks behind the digest. The last tests call
 * artifact validation and the digests directly, without a cache.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/docx/equations/cache.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "fixtures.hpp"

namespace dorvel::docx::equations {
namespace {

using namespace testing;
using dorvel::testing::TempDir;
using ::testing::HasSubstr;

// Blanks around the formula and inside its delimiters go, and a formula already in dollar signs is
// not wrapped again. Only the exact name aligned turns into align, with or without blanks in its
// braces; alignedat must stay as it is. The inputs "$" and "" pin the edges: a lone dollar sign
// comes back alone, and nothing becomes an empty pair.
TEST(Payload, RewriteAndWrap) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x^2", "$x^2$"},
        {"  \\[ a+b \\] ", "$$a+b$$"},
        {"\\( a \\)", "$a$"},
        {"$x$", "$x$"},
        {"$", "$"},
        {"", "$$"},
        {"a", "$a$"},
        {"\\(\\)", "$$"},
        {"\\begin{aligned}a&=b\\end{aligned}", "$\\begin{align}a&=b\\end{align}$"},
        {"\\begin { aligned }x\\end{ aligned}", "$\\begin{align}x\\end{align}$"},
        {"\\begin{alignedat}{2}x\\end{alignedat}", "$\\begin{alignedat}{2}x\\end{alignedat}$"},
    };
    for (const auto& [latex, payload] : cases) {
        auto r = rewrite_aligned_environment(latex);
        ASSERT_TRUE(r.ok()) << latex;
        EXPECT_EQ(*r, payload) << latex;
    }
}

class CacheTest : public ::testing::Test {
protected:
    // The context keeps a pointer to engines_, so both live in the fixture. The cache and work
    // directories are only named here, not created.
    void SetUp() override {
        context_.math_font = "XITS Math";
        context_.calligraphic_font = "XITS Math";
        context_.cache_root = dir_ / "cache";
        context_.work_dir = dir_ / "work";
        context_.layout_engines = &engines_;
    }
    std::string key(const MarkedEquation& eq, core::ConversionMethod method,
                    const std::optional<std::filesystem::path>& prefs = std::nullopt) {
        // The key is built from the rewritten payload, not from eq.latex as written, which is why
        // formulas that differ only in outer blanks can share an entry.
        auto payload = rewrite_aligned_environment(eq.latex);
        auto k = equation_cache_key(context_, *payload, eq, method, prefs);
        EXPECT_TRUE(k.ok());
        return k.ok() ? core::write_json(*k) : "";
    }
    std::filesystem::path entry(const MarkedEquation& eq) {
        // Holds only for native conversions without a preferences file; another method or a
        // preferences file gives another key and so another path.
        return cache_entry_path(context_.cache_root, key(eq, core::ConversionMethod::Native));
    }

    TempDir dir_;
    // Declared before engines_, whose initializer takes its address, and so also destroyed after
    // it.
    std::atomic<int> layouts_{0};
    wmf::FormulaLayoutEngines engines_ = box_engines(&layouts_);
    EquationConversionContext context_;
};

TEST_F(CacheTest, KeyMembersPerMethod) {
    const std::string engine(engine_identity());
    ASSERT_EQ(engine.size(), 64u);
    MarkedEquation eq{12.0, " x^2 ", "inline", {}, {}};
    // Both digests are set for the whole test, so a null in a key below means that the method
    // leaves the member out, not that the context lacks it.
    context_.helper_digest = "h";
    context_.font_digest = "f";
    EXPECT_EQ(key(eq, core::ConversionMethod::Native),
              R"({"version":2,"payload":"$x^2$","font_size":12.0,"prefs":null,"method":"native","engine":")" + engine +
                  R"(","helper":null,"backend":"typeset","style":"inline","font":{"font":"XITS Math",)"
                  R"("calligraphicFont":"XITS Math"},"font_digest":"f","calligraphic_font_digest":null})");
    // With set-data the style, the font and the engine are null: two equations that differ only in
    // inline or display share this key.
    EXPECT_EQ(
        key(eq, core::ConversionMethod::SetData),
        R"({"version":2,"payload":"$x^2$","font_size":12.0,"prefs":null,"method":"set-data","engine":null,)"
        R"("helper":"h","backend":null,"style":null,"font":null,"font_digest":null,"calligraphic_font_digest":null})");
    // native-sdk depends on the engine and the helper both, but like set-data on neither style nor
    // font.
    EXPECT_EQ(
        key(eq, core::ConversionMethod::NativeSdk),
        R"({"version":2,"payload":"$x^2$","font_size":12.0,"prefs":null,"method":"native-sdk","engine":")" + engine +
            R"(","helper":"h","backend":null,"style":null,"font":null,"font_digest":null,"calligraphic_font_digest":null})");
    // With this renderer the font members turn null although the context still names the fonts and
    // holds a font digest. A missing size is written as null too, not as some default.
    context_.renderer = wmf::FormulaRenderer::TexLayout;
    MarkedEquation unsized{std::nullopt, "x", "display", {}, {}};
    EXPECT_THAT(key(unsized, core::ConversionMethod::Native),
                HasSubstr(R"("font_size":null,"prefs":null,"method":"native")"));
    EXPECT_THAT(key(unsized, core::ConversionMethod::Native),
                HasSubstr(R"("backend":"texlayout","style":"display","font":null,"font_digest":null,)"));

    // A preferences path that names no file keys like no path at all; the
    // content of an existing one is part of the key.
    EXPECT_EQ(key(eq, core::ConversionMethod::SetData, dir_ / "missing.eqp"), key(eq, core::ConversionMethod::SetData));
    dir_.write("a.eqp", "one");
    const std::string first = key(eq, core::ConversionMethod::SetData, dir_ / "a.eqp");
    EXPECT_THAT(first, HasSubstr("\"prefs\":\"" + digest_hex("one") + "\""));
    dir_.write("a.eqp", "two");
    EXPECT_NE(key(eq, core::ConversionMethod::SetData, dir_ / "a.eqp"), first);
}

// The raw bytes of a deflated stream; empty when it does not inflate.
std::string inflated(const std::string& stream, std::size_t size) {
    // The buffer has exactly the expected size, so a stream that holds more cannot finish and
    // counts as a failure.
    std::string out(size, '\0');
    z_stream z{};
    // Negative window bits make zlib read a raw deflate stream, without the zlib header and
    // checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // Both tests are needed: the stream must have reached its end, and a stream that ends early
    // would leave zero bytes at the tail of out.
    return status == Z_STREAM_END && z.total_out == size ? out : std::string();
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An entry file taken apart: its eight fields and six sections, put back
// together with the digest of whatever it then holds, so that a test can
// hand the reader an entry that is wrong in one respect only.
struct EntryParts {
    // The file begins with 8 bytes of signature, the format at byte 8 and the eight fields from
    // byte 12, four bytes each. The sections therefore start at 12 + 8 * 4 = 44, and a 32-byte
    // digest closes the file.
    std::uint32_t format = 0;
    // Six of these are section lengths, placed by kLength; fields 3 and 6 are not, and bytes()
    // writes them back as they were read.
    std::uint32_t field[8] = {};
    std::string section[6];  // zlib version, metadata, object, deflated object, preview, deflated preview

    static std::uint32_t u32(const std::string& s, std::size_t at) {
        std::uint32_t v = 0;
        // Little-endian: the loop starts at the highest byte, so 02 01 00 00 reads as 0x0102 =
        // 258. The caller must make sure that four bytes are there.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
        return v;
    }
    static void put(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    // Expects a whole entry of at least 44 bytes, since u32 does not check its range. The checks
    // are EXPECT because a fatal ASSERT cannot be used in a constructor.
    explicit EntryParts(const std::string& file) {
        EXPECT_EQ(file.substr(0, 8), "dorvelEQ");
        format = u32(file, 8);
        for (int i = 0; i < 8; ++i) field[i] = u32(file, 12 + 4 * static_cast<std::size_t>(i));
        std::size_t at = 44;
        for (int k = 0; k < 6; ++k) {
            // substr stops at the end of the file, so a length that is too large gives a short
            // section; the size check after the loop then fails.
            section[k] = file.substr(at, field[kLength[k]]);
            at += section[k].size();
        }
        EXPECT_EQ(at + 32, file.size());
        const core::Sha256 digest = core::sha256(file.substr(0, at));
        EXPECT_EQ(file.substr(at), std::string(digest.begin(), digest.end()));
    }
    // The file, with each length field set from its section unless `keep_lengths`.
    std::string bytes(bool keep_lengths = false) const {
        // Works on a copy of the fields, so the lengths can be set in a const method and the parts
        // stay as the test left them.
        std::uint32_t f[8];
        std::copy(std::begin(field), std::end(field), f);
        if (!keep_lengths)
            for (int k = 0; k < 6; ++k) f[kLength[k]] = static_cast<std::uint32_t>(section[k].size());
        std::string out = "dorvelEQ";
        put(out, format);
        for (std::uint32_t v : f) put(out, v);
        for (const std::string& part : section) out += part;
        // Taken over everything written so far, signature included, so the result passes the
        // digest check whatever the parts hold.
        const core::Sha256 digest = core::sha256(out);
        return out + std::string(digest.begin(), digest.end());
    }
    // The index in field of each section's length: section 4, the preview, has its length in field
    // 5.
    static constexpr int kLength[6] = {0, 1, 2, 4, 5, 7};
};

TEST_F(CacheTest, MissConvertsAndStoresThenHitsWithoutConverting) {
    MarkedEquation eq{10.5, "x^2", "inline", {}, {}};
    auto first = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error().display();
    EXPECT_FALSE(first->from_cache);
    EXPECT_EQ(layouts_, 1);
    const auto file = entry(eq);
    // Entries are spread over directories named after the first two characters of the file name.
    EXPECT_EQ(file.parent_path().filename().string(), file.filename().string().substr(0, 2));
    EXPECT_EQ(file.filename().string(), digest_hex(key(eq, core::ConversionMethod::Native)) + ".entry");
    // One file, and no temporary one beside it.
    EXPECT_EQ(dorvel::testing::entries(file.parent_path()), (std::vector<std::string>{file.filename().string()}));

    // The entry holds the artifacts, and the object and the preview as the
    // DOCX writer deflates them; the conversion hands those streams on.
    const EntryParts parts(dorvel::testing::read_file(file));
    // The number of the file layout, separate from the "version":2 inside the key.
    EXPECT_EQ(parts.format, 3u);
    EXPECT_EQ(parts.section[0], deflate_library_version());
    EXPECT_THAT(parts.section[1], HasSubstr("\"baseline_from_bottom_pt\""));
    EXPECT_EQ(parts.section[2], text_of(first->ole));
    EXPECT_EQ(parts.section[4], text_of(first->wmf));
    for (const auto& [stream, raw] :
         {std::pair{first->ole_deflated, &first->ole}, {first->wmf_deflated, &first->wmf}}) {
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->data, deflate_stream(text_of(*raw))->data);
        EXPECT_EQ(inflated(stream->data, raw->size()), text_of(*raw));
        EXPECT_EQ(stream->size, raw->size());
        // Size and checksum describe the raw bytes, not the deflated ones.
        EXPECT_EQ(stream->crc, crc32_z(0, raw->data(), raw->size()));
    }
    EXPECT_EQ(parts.section[3], first->ole_deflated->data);
    EXPECT_EQ(parts.section[5], first->wmf_deflated->data);

    // Only white space differs: the same entry.
    MarkedEquation spaced{10.5, "  x^2\n", "inline", {}, {}};
    // The third argument differs as well, 2 against 1, and the lookup still hits, so it is no part
    // of the key.
    auto second = convert_equation_cached(context_, spaced, 2, core::ConversionMethod::Native, std::nullopt);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(second->from_cache);
    EXPECT_EQ(layouts_, 1);
    EXPECT_EQ(second->ole, first->ole);
    EXPECT_EQ(second->wmf, first->wmf);
    EXPECT_EQ(second->metadata, first->metadata);
    // A hit must hand on the deflated streams too, not just the raw artifacts. The ASSERTs guard
    // the dereferences that follow.
    ASSERT_NE(second->ole_deflated, nullptr);
    ASSERT_NE(second->wmf_deflated, nullptr);
    EXPECT_EQ(second->ole_deflated->data, first->ole_deflated->data);
    EXPECT_EQ(second->wmf_deflated->crc, first->wmf_deflated->crc);
    EXPECT_EQ(second->wmf_deflated->size, first->wmf_deflated->size);
}

TEST_F(CacheTest, DamagedEntryIsConvertedAgainAndRepaired) {
    MarkedEquation eq{12.0, "a+b", "display", {}, {}};
    ASSERT_TRUE(convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt).ok());
    const auto file = entry(eq);
    const std::string original = dorvel::testing::read_file(file);
    auto write = [&](const std::string& bytes) { dorvel::testing::write_file(file, bytes); };
    // Each edit starts from the original entry, so damages do not add up. As bytes() renews the
    // digest, the reader has to notice the edit itself. Pass keep_lengths when the edit is to a
    // length field, or bytes() would put the right value back.
    auto edited = [&](const std::function<void(EntryParts&)>& edit, bool keep_lengths = false) {
        EntryParts parts(original);
        edit(parts);
        write(parts.bytes(keep_lengths));
    };
    // Has the 0x020C record but no 0x020B, the reverse of window_only_origin in the validation
    // test.
    Bytes bare = placeable_wmf(240, 120, 1440, {{0x020C, 5}, {0, 3}});

    // Each damage turns the lookup into a miss that rewrites the entry:
    // a torn or flipped file fails its digest, a file of another format or
    // zlib build or with lengths past its end is not taken apart, and one
    // that passes all that still has to pass validation.
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"one preview byte changed",
         [&] {
             std::string b = original;
             // The digest at the end is left as it was, so it no longer fits the content.
             b[b.size() / 2] ^= 0x20;
             write(b);
         }},
        {"digest changed",
         [&] {
             std::string b = original;
             b.back() ^= 1;
             write(b);
         }},
        {"cut short, as by a killed writer", [&] { write(original.substr(0, original.size() / 2)); }},
        {"one byte more", [&] { write(original + "x"); }},
        {"empty", [&] { write(""); }},
        {"missing", [&] { std::filesystem::remove(file); }},
        {"past the size bound",
         [&] {
             write(original);
             // Grows the file to one byte past the largest size allowed; the content before the
             // added bytes is still the good entry.
             std::filesystem::resize_file(file, kMaxCacheEntryBytes + 1);
         }},
        {"another format", [&] { edited([](EntryParts& p) { p.format = 2; }); }},
        {"another zlib build", [&] { edited([](EntryParts& p) { p.section[0] = "0.9.8"; }); }},
        {"a length past the end", [&] { edited([](EntryParts& p) { p.field[5] = 0xFFFFFFFFu; }, true); }},
        {"lengths that do not add up",
         [&] {
             edited(
                 [](EntryParts& p) {
                     // The sum of the lengths stays the same, so comparing the total with the file
                     // size would not show this one. Only the border moves: the metadata takes in
                     // the first byte of the object, and the object starts one byte late.
                     p.field[1] += 1;
                     p.field[2] -= 1;
                 },
                 true);
         }},
        {"metadata not JSON", [&] { edited([](EntryParts& p) { p.section[1] = "{"; }); }},
        {"metadata not an object", [&] { edited([](EntryParts& p) { p.section[1] = "[]"; }); }},
        {"preview without window mapping", [&] { edited([&](EntryParts& p) { p.section[4] = text_of(bare); }); }},
        {"object without its payload", [&] { edited([](EntryParts& p) { p.section[2] = "not a compound file"; }); }},
    };
    int expected_layouts = layouts_;
    for (const auto& [name, damage] : damages) {
        damage();
        auto again = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt);
        ASSERT_TRUE(again.ok()) << name << ": " << again.error().display();
        EXPECT_FALSE(again->from_cache) << name;
        // Exactly one layout for each damage. The hit below must add none, or the count would be
        // off on the next round.
        EXPECT_EQ(layouts_, ++expected_layouts) << name;
        // The rewritten entry equals the first one byte for byte, so an entry may hold nothing
        // that changes from run to run, such as a time.
        EXPECT_EQ(dorvel::testing::read_file(file), original) << name;
        auto hit = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt);
        ASSERT_TRUE(hit.ok()) << name;
        EXPECT_TRUE(hit->from_cache) << name;
    }
}

TEST_F(CacheTest, ConverterErrorsStoreNothing) {
    struct Case {
        const char* name;
        MarkedEquation eq;
        std::string error;
    };
    // The four failures arise at different points, and each must come back as an error value with
    // its exact text. Even the fault thrown inside the renderer must not leave the call as an
    // exception.
    const std::vector<Case> cases = {
        {"renderer error text", {12.0, "\\fail", "inline", {}, {}}, "Undefined control sequence: \\fail"},
        {"fault inside the renderer", {12.0, "\\throw", "inline", {}, {}}, "Equation converter panicked"},
        {"unknown style word",
         {12.0, "x", "block-ish", {}, {}},
         "unsupported math style \"block-ish\"; expected inline or display"},
        {"encoder refuses an oversized formula",
         {12.0, std::string(70000, 'x'), "inline", {}, {}},
         "formula is too long for a MathType object: its LaTeX takes 70000 bytes as stored, and an object holds at "
         "most 65515"},
    };
    for (const auto& c : cases) {
        auto r = convert_equation_cached(context_, c.eq, 1, core::ConversionMethod::Native, std::nullopt);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
    // Not even the root directory may exist, so a failed conversion must not create directories
    // ahead of the store.
    EXPECT_FALSE(std::filesystem::exists(context_.cache_root));
}

TEST_F(CacheTest, PreferencesFileReachesTheEncoder) {
    MarkedEquation eq{12.0, "x", "inline", {}, {}};
    // The byte 0xFF occurs nowhere in valid UTF-8, so reading this file as text has to fail.
    const auto prefs = dir_.write("bad.eqp", "\xFF\xFE not text");
    auto r = convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, prefs);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "failed to read " + prefs.string() + ": stream did not contain valid UTF-8");
    // The same equation converts without the file, which shows that the error came from the
    // preferences alone.
    EXPECT_TRUE(convert_equation_cached(context_, eq, 1, core::ConversionMethod::Native, std::nullopt).ok());
}

TEST(ArtifactValidation, FirstFailedCheckNamesItself) {
    // Builds artifacts with an empty metadata object unless a case passes its own, so that a case
    // names only the part it spoils.
    auto with = [](Bytes ole, Bytes wmf, core::MetadataValue metadata = core::MetadataValue::object()) {
        return MathTypeArtifacts{std::move(ole), std::move(wmf), std::move(metadata), false};
    };
    // Keeps the 8-byte signature and cuts off all that follows, the DSMT marker included.
    Bytes no_dsmt = valid_ole();
    no_dsmt.resize(8);
    // The opposite case: the marker is there, but it sits in the first four bytes, where the
    // signature should begin.
    Bytes dsmt_in_signature = {'D', 'S', 'M', 'T', 0xA1, 0xB1, 0x1A, 0xE1};
    Bytes window_only_origin = placeable_wmf(240, 120, 1440, {{0x020B, 5}, {0, 3}});
    // A placeable header of 22 bytes and a WMF header of 18 make 40. At 40 bytes the headers are
    // whole but no record follows, so the window mapping is what is missing; at 39 the record
    // stream itself is.
    Bytes forty = valid_wmf();
    forty.resize(40);
    Bytes thirty_nine = valid_wmf();
    thirty_nine.resize(39);
    // A record's size counts its own size field, two words, and its function number, one word, so
    // no record can be shorter than three words.
    Bytes tiny_record = placeable_wmf(240, 120, 1440, {{0x020B, 2}});
    Bytes truncated = valid_wmf();
    // The records start at byte 40 and the first takes five words, 10 bytes, so byte 50 is the low
    // byte of the next record's size.
    truncated[50] = 100;  // the window-extent record claims 100 words
    struct Case {
        const char* name;
        MathTypeArtifacts a;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"valid", with(valid_ole(), valid_wmf()), ""},
        {"no DSMT after the signature", with(no_dsmt, valid_wmf()),
         "Generated OLE lacks the MathType compound payload"},
        {"other signature", with(dsmt_in_signature, valid_wmf()), "Generated OLE lacks the MathType compound payload"},
        {"short preview", with(valid_ole(), Bytes(21, 0)), "Invalid placeable WMF preview"},
        {"zero resolution", with(valid_ole(), valid_wmf(240, 120, 0)), "WMF preview has zero resolution"},
        {"negative box", with(valid_ole(), valid_wmf(-5, 120)), "WMF preview has empty dimensions"},
        {"metadata list", with(valid_ole(), valid_wmf(), core::MetadataValue::array()),
         "Equation metadata must be an object"},
        {"39 bytes", with(valid_ole(), thirty_nine), "WMF record stream is missing"},
        {"40 bytes", with(valid_ole(), forty), "WMF preview lacks replay window mapping"},
        {"record of two words", with(valid_ole(), tiny_record), "WMF record has invalid size"},
        {"truncated record", with(valid_ole(), truncated), "WMF record is truncated"},
        {"no window extent", with(valid_ole(), window_only_origin), "WMF preview lacks replay window mapping"},
    };
    for (const auto& c : cases) {
        auto s = validate_mathtype_artifacts(c.a);
        // An empty error text marks the case that must pass.
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().display();
        } else {
            ASSERT_FALSE(s.ok()) << c.name;
            EXPECT_EQ(s.error().display(), c.error) << c.name;
        }
    }
}

TEST(Digests, FileDigestOfRegularFilesOnly) {
    TempDir dir;
    dir.write("f", "abc");
    EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(file_digest_hex(dir / "f").value(), digest_hex("abc"));
    // A missing file, and likewise a directory, is no error: the call succeeds and holds an empty
    // optional. Callers have to look at both layers.
    EXPECT_EQ(file_digest_hex(dir / "none").value(), std::nullopt);
    EXPECT_EQ(file_digest_hex(dir.path()).value(), std::nullopt);
}

}  // namespace
}  // namespace dorvel::docx::equations
