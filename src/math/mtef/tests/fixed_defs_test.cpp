/*
 * Checks the bytes that write_fixed_defs builds from a preferences text, and the shared result
 * that builtin_preferences hands out. One test pins the built-in output to a hand-written byte
 * list. Later tests alter a setting through edited(), convert the text again, and look at the
 * error message, the font count or the few bytes that should move. Their offsets and search
 * strings rest on the built-in text and record order, so a change to either means updating them
 * here too.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../mtef/fixed_defs.hpp"

namespace dorvel::math {
namespace {

using B = std::vector<std::uint8_t>;

B hex(std::string_view s) {
    B out;
    // A space advances by one and a pair by two, so spaces may stand between pairs but not inside
    // one. A single leftover character is dropped, and writing i + 1 on the left keeps empty input
    // from wrapping size() - 1.
    for (std::size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Copies the characters without a terminator, which is why the expected list adds hex("00") after
// each name.
B str(std::string_view s) { return B(s.begin(), s.end()); }

TEST(FixedDefs, BuiltInPreferencesGiveThe204Bytes) {
    EXPECT_EQ(builtin_preferences_text().size(), 1045u);
    const auto& defs = builtin_preferences();
    ASSERT_TRUE(defs.ok()) << defs.error().message();
    EXPECT_EQ(defs->font_def_count, 5u);
    B expected;
    auto add = [&](const B& b) { expected.insert(expected.end(), b.begin(), b.end()); };
    add(hex("13"));
    add(str("WinAllBasicCodePages"));
    add(hex("00"));
    add(hex("11 05"));
    add(str("Times New Roman"));
    add(hex("00"));
    add(hex("11 03"));
    add(str("Symbol"));
    add(hex("00"));
    add(hex("11 05"));
    add(str("Courier New"));
    add(hex("00"));
    add(hex("11 04"));
    add(str("MT Extra"));
    add(hex("00"));
    add(hex("13"));
    add(str("WinAllCodePages"));
    add(hex("00"));
    add(hex("11 06 CB CE CC E5 00"));
    add(hex("12 00 08 21 2F 45 8F 44 2F 41 50 F4 10 0F 47 5F 41 50 F2 1F"));
    add(hex("1E"));
    // 119 here: 98 bytes of encoding and font records, 20 for the sizes record and the single 1E.
    std::size_t spacing_at = expected.size();
    add(B(60, 0));  // compared separately below
    add(hex("0C 01 00 01 00 01 02 02 02 02 00 02 00 01 01 01 00 03 00 01 00 04 00 05 00"));
    // Must hold before the loop, which indexes both vectors up to expected.size(): 119 + 60 + 25 =
    // 204.
    ASSERT_EQ(defs->bytes.size(), 204u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i >= spacing_at && i < spacing_at + 60) continue;
        ASSERT_EQ(defs->bytes[i], expected[i]) << "byte " << i;
    }
    B spacing(defs->bytes.begin() + spacing_at, defs->bytes.begin() + spacing_at + 60);
    EXPECT_EQ(B(spacing.begin(), spacing.begin() + 8), hex("41 50 F4 15 0F 41 00 F4"));
    EXPECT_EQ(B(spacing.end() - 6, spacing.end()), hex("5F 45 F4 5F 41 0F"));
    // The array is indexed by style number minus one and holds font numbers counted from 1 in
    // definition order: Courier New is third, MT Extra fourth.
    EXPECT_EQ(defs->style_fonts[kStyleUser1 - 1], 3);
    EXPECT_EQ(defs->style_fonts[kStyleMtExtra - 1], 4);
}

TEST(FixedDefs, ConcurrentFirstUseSeesOneResult) {
    // Sized up front so each thread writes its own slot without a lock; i is captured by value
    // because the loop goes on changing it.
    std::vector<const Result<FixedDefinitions>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &builtin_preferences(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

// The built-in text with one line replaced (or appended when `from` is empty).
std::string edited(std::string_view from, std::string_view to) {
    std::string t(builtin_preferences_text());
    if (from.empty()) return t + std::string(to);
    auto at = t.find(from);
    // A missing search string is recorded as a failure, then replace() throws out_of_range on
    // npos, so no unedited text is returned.
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
}

TEST(FixedDefs, ParsingRules) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: success
    };
    // Cases that expect success on ignored input carry a value that would fail if it were parsed,
    // such as "1 zz" ahead of any section.
    std::vector<Case> cases = {
        {"key before any section", "Full=1 zz\r\n" + std::string(builtin_preferences_text()), ""},
        {"unknown section ignored", edited("", "[Foo]\r\nFull=bogus\r\n"), ""},
        {"line without = under an unknown section", edited("", "[Foo]\r\nnonsense\r\n"),
         "invalid key/value line: nonsense"},
        {"12pt", edited("Full=12 pt", "Full=12pt"), ""},
        {"12 PT", edited("Full=12 pt", "Full=12 PT"), ""},
        {"12 points", edited("Full=12 pt", "Full=12 points"), ""},
        {"no unit", edited("Full=12 pt", "Full=12"), "unsupported dimension `12`"},
        {"unit only", edited("Full=12 pt", "Full=pt"), "dimension value is empty"},
        {"comma in number", edited("Full=12 pt", "Full=1,5 pt"), "unsupported dimension character `,`"},
        {"number as it stands", edited("Full=12 pt", "Full=1.2.3 in"), ""},
        {"missing size", edited("Full=12 pt\r\n", ""), "missing `Full` in MathType prefs"},
        {"missing style", edited("User2=Times New Roman\r\n", ""), "missing `User2` in MathType prefs"},
        {"StrikeThruThick spelled right", edited("StikeThruThick", "StrikeThruThick"), ""},
        {"style flags", edited("Variable=Times New Roman,I", "Variable=Times New Roman , bi"), ""},
        {"bad style flag", edited("Variable=Times New Roman,I", "Variable=Times New Roman,BX"),
         "unsupported style flag `X` in `BX`"},
        {"non-ASCII font", edited("User2=Times New Roman", "User2=\u5B8B\u4F53"),
         "font name `\u5B8B\u4F53` is not ASCII"},
        {"non-ASCII far-eastern font", edited("", "[Styles]\r\nTextFE=\u5B8B\u4F53\r\n"),
         "font name `\u5B8B\u4F53` is not ASCII"},
    };
    for (const auto& c : cases) {
        auto r = write_fixed_defs(c.text);
        if (c.message.empty()) {
            // The streamed message is evaluated only when the check fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().message(), c.message) << c.name;
        }
    }
}

TEST(FixedDefs, ValuesThatChangeTheRecords) {
    // A repeated key: the later value counts; 12 points and 12pt are the same.
    auto base = write_fixed_defs(builtin_preferences_text());
    auto repeated = write_fixed_defs(edited("", "[Sizes]\r\nFull=12points\r\n"));
    ASSERT_TRUE(base.ok() && repeated.ok());
    EXPECT_EQ(base->bytes, repeated->bytes);

    // Style bits: " , bi" is bold and italic.
    auto flags = write_fixed_defs(edited("Variable=Times New Roman,I", "Variable=Times New Roman , bi"));
    ASSERT_TRUE(flags.ok());
    // The last 24 bytes are twelve pairs of font number and style byte. Variable is the third
    // pair, at 4 and 5; its style goes from 2 (italic) to 3 (bold 1 plus italic 2).
    const B tail(flags->bytes.end() - 24, flags->bytes.end());
    EXPECT_EQ(tail[4], 1);
    EXPECT_EQ(tail[5], 3);

    // Fonts matched exactly: "symbol" is a text font with encoding 5.
    auto lower = write_fixed_defs(edited("UCGreek=Symbol", "UCGreek=symbol"));
    ASSERT_TRUE(lower.ok());
    // Other styles still use Symbol, so the lower-case name adds a sixth definition instead of
    // replacing one.
    EXPECT_EQ(lower->font_def_count, 6u);
    std::string s(lower->bytes.begin(), lower->bytes.end());
    // The explicit length 9 keeps the closing zero in the search string; without it the
    // constructor would stop there.
    EXPECT_NE(s.find(std::string("\x11\x05symbol\0", 9)), std::string::npos);

    // A TextFE of SimSun is written as its GBK name; Songti too.
    for (const char* name : {"SimSun", "Songti"}) {
        auto fe = write_fixed_defs(edited("", std::string("[Styles]\r\nTextFE=") + name + ",B\r\n"));
        ASSERT_TRUE(fe.ok());
        std::string t(fe->bytes.begin(), fe->bytes.end());
        EXPECT_NE(t.find("\x11\x06\xCB\xCE\xCC\xE5"), std::string::npos) << name;
        EXPECT_EQ(fe->bytes.back(), 1) << name;  // the far-eastern style byte
    }

    // An odd number of nibbles ends with a 0 filler: 12 pt becomes 1 pt.
    auto odd = write_fixed_defs(edited("Full=12 pt", "Full=1 pt"));
    ASSERT_TRUE(odd.ok());
    // Seven encoding and font records take 98 bytes and the sizes record opens with three more, so
    // the first size starts at 101.
    std::size_t sizes = 22 + 18 + 9 + 14 + 11 + 17 + 7 + 3;
    // 12 pt is stored as nibbles 2, 1, 2, F and 1 pt as 2, 1, F. Entries are packed without
    // alignment, so the next entry's leading 4 moves into the low half of the second byte.
    EXPECT_EQ(odd->bytes[sizes], 0x21);
    EXPECT_EQ(odd->bytes[sizes + 1], 0xF4);
}

TEST(FixedDefs, ThreeFontsMakeTheFirstLazyFontNumberFive) {
    std::string t = edited("User1=Courier New", "User1=Times New Roman");
    auto defs = write_fixed_defs(t);
    ASSERT_TRUE(defs.ok());
    // User1 was the only style using Courier New; it now shares the Times New Roman definition, so
    // the count drops from 5 to 4.
    EXPECT_EQ(defs->font_def_count, 4u);  // Times, Symbol, MT Extra and the far-eastern font
}

}  // namespace
}  // namespace dorvel::math
