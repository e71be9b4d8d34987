/*
 * Pins down what the platform layer's environment, search path, clock, executable path, random and
 * UTF-8 helpers return. Functions with many cases are driven by a table of rows in one loop, where
 * SCOPED_TRACE puts the row's name into a failure message. The environment tests change the
 * variables of the running test process, so they keep to names of their own. The UTF-8 tables
 * spell their input as raw bytes, so that malformed sequences can be stated exactly.
 */
#include "dorvel/platform/environment.hpp"
#include "dorvel/platform/random.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/utf8.hpp"

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace dorvel::platform {
namespace {

namespace fs = std::filesystem;

// A snapshot keeps the values of its moment: a variable set, changed or
// removed afterwards does not reach a library that was handed it.
TEST(Environment, SnapshotKeepsTheValuesOfItsMoment) {
    dorvel::testing::ScopedEnv set("DORVEL_SNAPSHOT_TEST", "before");
    dorvel::testing::ScopedEnv empty("DORVEL_SNAPSHOT_EMPTY", "");
    dorvel::testing::ScopedEnv bytes("DORVEL_SNAPSHOT_BYTES", "a\xff");
    dorvel::testing::ScopedEnv unset("DORVEL_SNAPSHOT_UNSET", nullptr);
    // The order matters: the setenv calls below come after the copy is taken, so var() has to go
    // on answering "before" and nullopt while the process itself already holds "after" and "now
    // set".
    const Environment snapshot = Environment::of_process();
    ::setenv("DORVEL_SNAPSHOT_TEST", "after", 1);
    ::setenv("DORVEL_SNAPSHOT_UNSET", "now set", 1);
    EXPECT_EQ(snapshot.var("DORVEL_SNAPSHOT_TEST"), "before");
    EXPECT_EQ(snapshot.var("DORVEL_SNAPSHOT_UNSET"), std::nullopt);
    EXPECT_EQ(snapshot.var("DORVEL_SNAPSHOT_EMPTY"), "");  // set to nothing is set
    EXPECT_EQ(snapshot.var("DORVEL_SNAPSHOT_BYTES"), "a\xff");
    EXPECT_EQ(snapshot.text("DORVEL_SNAPSHOT_BYTES"), std::nullopt);  // not UTF-8
    EXPECT_EQ(snapshot.text("DORVEL_SNAPSHOT_TEST"), "before");
    ::unsetenv("DORVEL_SNAPSHOT_UNSET");
}

// Empty pieces are dropped wherever they stand: ":/a::/b:" falls into five pieces, of which only
// /a and /b are kept. A piece is otherwise left as it is, inner spaces included.
TEST(PathList, Split) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> parts;
    } rows[] = {
        {"plain", "/usr/bin:/bin", {"/usr/bin", "/bin"}},
        {"empty_elements_dropped", ":/a::/b:", {"/a", "/b"}},
        {"empty_text", "", {}},
        {"spaces_kept", "/my tools:/bin", {"/my tools", "/bin"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(split_path_list(row.text), row.parts);
    }
}

// There is no way to escape a colon in such a list: "/b:c" written out would be read back by
// split_path_list as "/b" and "c". Joining therefore gives an error that names the element.
TEST(PathList, JoinRefusesElementsHoldingTheSeparator) {
    EXPECT_EQ(*join_path_list({"/a", "/b c"}), "/a:/b c");
    EXPECT_EQ(*join_path_list({}), "");
    auto bad = join_path_list({"/a", "/b:c"});
    // ASSERT rather than EXPECT, because error() is read next and needs a failed result.
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "Search path element contains ':': /b:c");
}

TEST(PathList, FindExecutable) {
    testing::TempDir tmp;
    const fs::path& dir = tmp.path();
    std::ofstream(dir / "tool") << "#!/bin/sh\n";
    // A file made by ofstream gets no execute permission, so it is added by hand here; "plain"
    // below stays as created.
    fs::permissions(dir / "tool", fs::perms::owner_all);
    std::ofstream(dir / "plain") << "not executable";
    fs::create_directory(dir / "subdir");
    // The missing directory in front shows that the search passes over it and goes on to the next
    // element.
    const std::string path = "/nonexistent:" + dir.string();
    EXPECT_EQ(find_executable("tool", path), dir / "tool");
    EXPECT_EQ(find_executable("plain", path), std::nullopt);
    // Directories usually carry execute bits too, so a look at the permissions alone would let
    // this one through.
    EXPECT_EQ(find_executable("subdir", path), std::nullopt);
    EXPECT_EQ(find_executable("tool", ""), std::nullopt);
    // A name that holds a slash is taken as a path in its own right, so it is found even with an
    // empty search path.
    EXPECT_EQ(find_executable((dir / "tool").string(), ""), dir / "tool");
    EXPECT_EQ(find_executable("sh", "/bin"), fs::path("/bin/sh"));
}

// Reads the live process environment instead of a snapshot. env_var hands out the bytes as they
// are, while env_text gives nullopt for a value that is not valid UTF-8.
TEST(Environment, RawAndTextValues) {
    ::setenv("DORVEL_TEST_EMPTY", "", 1);
    ::setenv("DORVEL_TEST_BAD_UTF8", "a\xff", 1);
    ::unsetenv("DORVEL_TEST_UNSET");
    EXPECT_EQ(env_var("DORVEL_TEST_EMPTY"), std::string());
    EXPECT_EQ(env_text("DORVEL_TEST_EMPTY"), std::string());
    EXPECT_EQ(env_var("DORVEL_TEST_BAD_UTF8"), std::string("a\xff"));
    EXPECT_EQ(env_text("DORVEL_TEST_BAD_UTF8"), std::nullopt);
    EXPECT_EQ(env_var("DORVEL_TEST_UNSET"), std::nullopt);
    // Entries have the form NAME=value, so a variable set to nothing ends at the equals sign.
    EXPECT_THAT(environment_entries(), ::testing::Contains("DORVEL_TEST_EMPTY="));
    ::unsetenv("DORVEL_TEST_EMPTY");
    ::unsetenv("DORVEL_TEST_BAD_UTF8");
}

TEST(Clock, UnixTimeHasAFraction) {
    double now = unix_time_now();
    double whole = static_cast<double>(std::time(nullptr));
    // std::time drops the fraction, so the two can be nearly a second apart even when read
    // together; the tolerance of 2.0 also covers a delay between the calls.
    EXPECT_NEAR(now, whole, 2.0);
}

TEST(Executable, PathOfTheRunningTest) {
    auto exe = current_executable();
    ASSERT_TRUE(exe.ok());
    EXPECT_TRUE(exe->is_absolute());
    // This is the file name of the test binary, so renaming the binary means changing it here as
    // well.
    EXPECT_EQ(exe->filename(), "dorvel_platform_tests");
}

TEST(Random, AlphanumericNames) {
    std::set<std::string> seen;
    std::set<char> chars;
    for (int i = 0; i < 200; ++i) {
        auto name = random_alnum();
        ASSERT_TRUE(name.ok());
        // Called without an argument, random_alnum gives six characters.
        ASSERT_EQ(name->size(), 6u);
        for (char c : *name) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
            chars.insert(c);
        }
        seen.insert(*name);
    }
    EXPECT_EQ(seen.size(), 200u);  // 62^6 names: a repeat means a broken source
    // With 62 possible characters and about 19 draws for each, a missing one is very unlikely; the
    // bound of 55 leaves room all the same.
    EXPECT_GT(chars.size(), 55u);  // 1200 draws reach nearly every character
    // A length of zero is a valid request with an empty result, not an error.
    EXPECT_EQ(random_alnum(0)->size(), 0u);
    EXPECT_EQ(random_bytes(33)->size(), 33u);
}

// The lossy column holds one U+FFFD (EF BF BD) for each maximal invalid subpart. E4 B8 at the end
// is a good start cut short and becomes one; in ED A0 80 the second byte already rules out the
// lead, so the three bytes become three.
TEST(Utf8, ValidityAndLossyDecoding) {
    struct Row {
        const char* name;
        // Some literals are split in two, as "a\x80" "b", because a hex escape would otherwise
        // swallow the following b as another digit.
        std::string bytes;
        bool valid;
        std::string lossy;
    } rows[] = {
        {"ascii", "plain", true, "plain"},
        {"multibyte", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"lone_continuation",
         "a\x80"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"overlong_slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above_max", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated_at_end", "ok\xE4\xB8", false, "ok\xEF\xBF\xBD"},
        {"truncated_before_ascii",
         "\xF0\x9F"
         "x",
         false, "\xEF\xBF\xBDx"},
        {"invalid_lead", "\xFF", false, "\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
        EXPECT_EQ(utf8_lossy(row.bytes), row.lossy);
    }
}

TEST(Utf8, DecodesAndEncodesOneCharacter) {
    struct Row {
        const char* name;
        std::string bytes;
        char32_t code_point;  // of the first sequence
        std::size_t length;   // 0: not a well-formed sequence
    } rows[] = {
        {"ascii", "A", U'A', 1},
        {"two_bytes", "\xC3\xA9", 0xE9, 2},
        {"three_bytes", "\xE4\xB8\xAD", 0x4E2D, 3},
        {"four_bytes_then_more", "\xF0\x9F\x98\x80x", 0x1F600, 4},
        {"highest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"overlong", "\xE0\x80\xAF", 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0},
        {"truncated", "\xE4\xB8", 0, 0},
        {"continuation", "\x80", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the sequence at offset 0 is read, so the x after the four-byte character must not
        // change the result.
        const Utf8Sequence seq = decode_utf8(row.bytes, 0);
        EXPECT_EQ(seq.length, row.length);
        // A malformed row has no code point to compare or to encode again.
        if (row.length == 0) continue;
        EXPECT_EQ(seq.code_point, row.code_point);
        std::string encoded;
        append_utf8(encoded, row.code_point);
        // Encoding must give back exactly the bytes that were decoded, so the row is cut to its
        // first sequence.
        EXPECT_EQ(encoded, row.bytes.substr(0, row.length));
    }
}

}  // namespace
}  // namespace dorvel::platform
