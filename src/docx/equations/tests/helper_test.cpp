/*
 * Runs run_mathtype_helper against small shell scripts that play the helper, and checks the
 * arguments it passes, the artifacts it returns, its error texts and the removal of its temporary
 * directory. A script leaves its notes beside itself, since the directory it was given is gone
 * once the call returns. In HelperTest, helper() sets the script before run() makes the call, and
 * warnings gather in lines_. The HelperOutput tests call the decoding and exit-text functions
 * directly. Registration swaps in a fake reg.exe through the PATH, so that one exit code decides
 * whether MathType counts as registered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/docx/equations/helper.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"
#include "fixtures.hpp"

namespace dorvel::docx::equations {
namespace {

using namespace testing;
using dorvel::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A helper that records its arguments, then runs `body` with $out, $preview
// and $metadata set to the paths it was given.
std::string helper_script(const std::string& body) {
    // The arguments are saved first because the loop shifts them all away, so `body` sees an empty
    // "$@" and has to use the variables. An option with a value takes two shifts, one in its
    // branch and one at the end of the loop; anything else, such as --no-verb, takes only the
    // last.
    return R"(printf '%s\n' "$@" > "$(dirname "$0")/args.txt"
while [ $# -gt 0 ]; do
  case "$1" in
    --output) out="$2"; shift ;;
    --preview-output) preview="$2"; shift ;;
    --metadata-output) metadata="$2"; shift ;;
    --input) input="$2"; shift ;;
  esac
  shift
done
dirname "$out" > "$(dirname "$0")/dir.txt"
)" + body;
}

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.work_dir = dir_ / "work";
        std::filesystem::create_directories(context_.work_dir);
        context_.lines = sink_;
    }
    void helper(const std::string& body) {
        context_.helper_path = dorvel::testing::write_script(dir_ / "bin/helper", helper_script(body));
    }
    // The number 7 and the LaTeX "$x^2$" are fixed here, and tests rely on both: the 7 comes back
    // in the directory name "eq-7-", the LaTeX in the copied input file. Without `mtef` the helper
    // gets the LaTeX, with it the bytes.
    Result<MathTypeArtifacts> run(std::optional<Bytes> mtef = std::nullopt,
                                  std::optional<std::filesystem::path> prefs = {}) {
        std::optional<std::span<const std::uint8_t>> span;
        // The span only views the bytes, which is fine because the parameter `mtef` lives until
        // the call below has returned.
        if (mtef) span = std::span<const std::uint8_t>(*mtef);
        return run_mathtype_helper(context_, 7, "$x^2$", span, prefs);
    }
    std::vector<std::string> args() {
        std::vector<std::string> out;
        std::istringstream in(dorvel::testing::read_file(dir_ / "bin/args.txt"));
        // The script writes one argument per line, so an argument with a line break in it would
        // come back as two entries.
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The helper's temporary directory is gone after every call.
    void expect_no_leftovers() { EXPECT_TRUE(dorvel::testing::entries(context_.work_dir).empty()); }

    TempDir dir_;
    std::vector<std::string> lines_;
    // Captures `this` and touches lines_ only when it is called, so a test reads in lines_
    // whatever the call under test reported.
    core::WarningSink sink_ = [this](const std::string& line) { lines_.push_back(line); };
    EquationConversionContext context_;
};

// Files the fake helper copies into place.
std::string write_outputs(TempDir& dir, bool metadata) {
    // The binary outputs go through files that the script copies, because zero bytes could not be
    // carried in the script's text. The paths stand in single quotes there, so they may hold
    // blanks but no single quote.
    const Bytes ole = valid_ole(), wmf = valid_wmf();
    dir.write("ole.bin", std::string(ole.begin(), ole.end()));
    dir.write("preview.wmf", std::string(wmf.begin(), wmf.end()));
    std::string body =
        "cp '" + (dir / "ole.bin").string() + "' \"$out\"\ncp '" + (dir / "preview.wmf").string() + "' \"$preview\"\n";
    // Written without a line break at the end. The text is printf's format string, so a percent
    // sign added to it would need doubling.
    if (metadata) body += "printf '{\"mathtype\":{\"baseline_from_bottom_pt\":2}}' > \"$metadata\"\n";
    return body;
}

TEST_F(HelperTest, SetDataRunWithMetadata) {
    // The input is copied out while the script runs, as it is deleted with the directory. The note
    // on stderr ends in a blank on purpose: the warning expected below has it trimmed off.
    helper(write_outputs(dir_, true) +
           "cp \"$input\" \"$(dirname \"$0\")/input.copy\"\necho 'note from helper ' >&2\n");
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->ole, valid_ole());
    EXPECT_EQ(r->wmf, valid_wmf());
    EXPECT_EQ(r->metadata.to_json(), R"({"mathtype":{"baseline_from_bottom_pt":2}})");
    EXPECT_FALSE(r->from_cache);
    EXPECT_EQ(dir_.read("bin/input.copy"), "$x^2$");
    EXPECT_EQ(lines_, std::vector<std::string>{"[WARN] note from helper"});
    const std::string tmp = dorvel::testing::read_file(dir_ / "bin/dir.txt");
    // Only the start of the name is compared, since what follows "eq-7-" is not fixed.
    EXPECT_THAT(tmp, StartsWith((context_.work_dir / "eq-7-").string()));
    // Drops the line break that dirname wrote, so that `d` can be joined with file names.
    const std::string d = tmp.substr(0, tmp.size() - 1);
    // Compares the whole list, so a changed order, a missing option or an extra one fails the
    // test. These are 17 arguments; the next test counts on that number.
    EXPECT_EQ(args(), (std::vector<std::string>{
                          "--method", "set-data", "--pre-verb", "2", "--format", "TeX Input Language", "--input",
                          d + "/input.tex", "--output", d + "/equation.ole.bin", "--encoding", "utf16le", "--no-verb",
                          "--preview-output", d + "/preview.wmf", "--metadata-output", d + "/metadata.json"}));
    expect_no_leftovers();
}

TEST_F(HelperTest, MtefRunWithPreferencesAndWithoutMetadata) {
    helper(write_outputs(dir_, false) + "cp \"$input\" \"$(dirname \"$0\")/input.copy\"\n");
    // The preferences path has a blank in it and must still arrive as one argument. No file is
    // created there, so the path is only handed on.
    auto r = run(Bytes{5, 1, 0, 7}, dir_ / "full 12pt.eqp");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->metadata.to_json(), "{}");
    EXPECT_TRUE(lines_.empty());
    // The length 4 is needed because the third byte is zero; without it the expected string would
    // end after two bytes.
    EXPECT_EQ(dir_.read("bin/input.copy"), std::string("\x05\x01\x00\x07", 4));
    auto a = args();
    // An assertion, so that the indexes below stay within the list. With 17 arguments as in the
    // set-data run and 3 more for the binary input and the preferences, the extra ones start at
    // index 17. Values sit at odd indexes up to there: 1 is the method, 5 the format, 7 the input
    // path.
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a[1], "sdk-xform-ole");
    EXPECT_EQ(a[5], "MathType EF");
    EXPECT_THAT(a[7], ::testing::EndsWith("/input.mtef"));
    EXPECT_EQ(std::vector<std::string>(a.begin() + 17, a.end()),
              (std::vector<std::string>{"--binary", "--prefs-file", (dir_ / "full 12pt.eqp").string()}));
    expect_no_leftovers();
}

TEST_F(HelperTest, Failures) {
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    // A failed run reports the exit text, then stdout, "; " and stderr, both untrimmed. With
    // nothing on stdout and "boom\n" on stderr this gives ": ; boom\n". The object and the preview
    // must both exist even after exit 0, whereas metadata may be absent but has to parse if it is
    // there.
    const std::vector<Case> cases = {
        {"exit 1 with its output", "echo boom >&2\nexit 1\n", "MathType helper failed (exit code: 1): ; boom\n"},
        {"both streams kept untrimmed", "printf 'out\\n'\nprintf 'err' >&2\nexit 3\n",
         "MathType helper failed (exit code: 3): out\n; err"},
        {"ended by a signal", "kill -9 $$\n", "MathType helper failed (signal: 9): ; "},
        {"no output files", "exit 0\n", "No such file or directory at path \"\""},
        {"no preview", "touch \"$out\"\n", "No such file or directory at path \"\""},
        {"bad metadata", write_outputs(dir_, false) + "echo '{' > \"$metadata\"\n", "EOF while parsing"},
    };
    for (const auto& c : cases) {
        helper(c.body);
        auto r = run();
        ASSERT_FALSE(r.ok()) << c.name;
        const std::string shown = r.error().display();
        if (c.error.find("at path") != std::string::npos || c.error == "EOF while parsing") {
            // Cutting the last character takes the closing quote off `at path ""`, so the text
            // matches whatever path follows the opening quote. For "EOF while parsing" it merely
            // shortens the match by one letter.
            EXPECT_THAT(shown, HasSubstr(c.error.substr(0, c.error.size() - 1))) << c.name;
        } else {
            EXPECT_EQ(shown, c.error) << c.name;
        }
        expect_no_leftovers();
    }
}

TEST_F(HelperTest, LargeOutputNeitherBlocksNorShows) {
    // Ten million bytes are far more than a pipe holds, so the output has to be read while the
    // helper is still running; otherwise the helper would wait to write and the caller would wait
    // for its end. Output on stdout of a successful run gives no warning either.
    helper(write_outputs(dir_, false) + "head -c 10000000 /dev/zero | tr '\\0' x\n");
    auto r = run();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(lines_.empty());
}

TEST_F(HelperTest, HelperThatNeverEndsIsKilledAtTheDeadline) {
    context_.helper_timeout = std::chrono::seconds(1);
    // With exec, sleep takes over the shell's own process, so killing that process ends
    // everything. As a child of the shell it could outlive the kill.
    helper("exec sleep 600\n");
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "MathType helper timed out after 1 seconds");
    expect_no_leftovers();
}

TEST_F(HelperTest, MissingOrUnstartableHelper) {
    // helper() has not been called, so helper_path still has its initial value.
    auto r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "MathType helper executable is missing");
    // A file that exists but is plain data gets past the check for a missing helper and fails at
    // the start instead. The reason after the colon comes from the system, so only the beginning
    // is compared.
    dir_.write("bin/not-executable", "data");
    context_.helper_path = dir_ / "bin/not-executable";
    r = run();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().display(), StartsWith("Cannot start MathType helper: "));
    expect_no_leftovers();
}

TEST(HelperOutput, Decoding) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Strings with zero bytes carry an explicit length, and literals are split where a following
    // letter such as "a" or "b" would be read as part of the hex escape. The UTF-16 mark is
    // dropped, while the UTF-8 mark stays. In the little-endian case 2D 4E is U+4E2D, which is E4
    // B8 AD in UTF-8. Three bytes FF FE 61 are no whole UTF-16 text, so each mark byte becomes
    // U+FFFD and the "a" survives.
    const std::vector<Case> cases = {
        {"UTF-8 as it is, mark kept", "\xEF\xBB\xBFok \xE4\xB8\xAD", "\xEF\xBB\xBFok \xE4\xB8\xAD"},
        {"UTF-16LE with mark",
         std::string("\xFF\xFE"
                     "b\0o\0"
                     "-\x4E",
                     8),
         "bo\xE4\xB8\xAD"},
        {"UTF-16BE with mark", std::string("\xFE\xFF\0o\0k", 6), "ok"},
        {"GB18030 without mark", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"UTF-8 mark, then bad bytes",
         "\xEF\xBB\xBF"
         "a\xFF",
         "\xEF\xBB\xBF"
         "a\xEF\xBF\xBD"},
        {"odd UTF-16",
         std::string("\xFF\xFE"
                     "a",
                     3),
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "a"},
        {"malformed GB18030", "a\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_helper_output(c.bytes), c.text) << c.name;
}

TEST(HelperOutput, ExitStatusText) {
    using platform::ExitStatus;
    EXPECT_EQ(helper_exit_text({ExitStatus::Kind::Exited, 1}), "exit code: 1");
    // The value does not fit a positive int, so the cast stores it as a negative one; the text
    // must show the original bits in hexadecimal, while small codes stay decimal.
    EXPECT_EQ(helper_exit_text({ExitStatus::Kind::Exited, static_cast<int>(0xC0000005u)}), "exit code: 0xc0000005");
    EXPECT_EQ(helper_exit_text({ExitStatus::Kind::Signaled, 9}), "signal: 9");
}

// A resource root with the helper (or without), and a fake "reg.exe" on the
// PATH that notes each call and ends with `code`.
class Registration : public ::testing::Test {
protected:
    void with_helper(const std::filesystem::path& under = "") {
        dir_.write("root" / under / std::string(kHelperRelativePath), "helper");
    }
    void reg(int code) {
        // printf repeats its format for each argument, so each one ends in "|", and >> lets
        // several calls add up in the same file.
        dorvel::testing::write_script(
            dir_ / "path/reg.exe",
            "printf '%s|' \"$@\" >> '" + (dir_ / "reg-calls").string() + "'\nexit " + std::to_string(code) + "\n");
        // The fake directory comes first so that its reg.exe is the one found, with the system
        // directories behind it for ordinary tools.
        env_.set("PATH", (dir_ / "path").string() + ":/usr/bin:/bin");
    }
    core::RuntimeResources resources() { return core::RuntimeResources{dir_ / "root", dir_ / "root/pandoc", {}}; }
    core::StyleSettings settings(core::ConversionMethod method) {
        core::StyleSettings s;
        s.values.mathtypeConversionMethod = method;
        return s;
    }

    TempDir dir_;
    dorvel::testing::EnvGuard env_;
};

TEST_F(Registration, HelperFoundThenRegistryAsked) {
    reg(0);
    EXPECT_FALSE(is_mathtype_registered(dir_ / "root"));
    EXPECT_FALSE(dir_.exists("reg-calls"));  // no helper: the registry is never asked

    // The helper lies below src/manuvex, not directly under the root, and is found there as well.
    with_helper("src/manuvex");
    EXPECT_EQ(find_mathtype_helper(dir_ / "root", kHelperRelativePath),
              dir_ / "root/src/manuvex" / std::string(kHelperRelativePath));
    EXPECT_TRUE(is_mathtype_registered(dir_ / "root"));
    // The file holds exactly one query, so finding the helper did not touch the registry. Later
    // calls append to it, so this check has to come before them.
    EXPECT_EQ(dir_.read("reg-calls"), "query|HKCR\\Equation.DSMT4\\CLSID|/ve|");
    reg(1);
    EXPECT_FALSE(is_mathtype_registered(dir_ / "root"));
    // With no reg.exe to be found, the answer is a plain false, just as for exit code 1.
    env_.set("PATH", (dir_ / "nowhere").string());
    EXPECT_FALSE(is_mathtype_registered(dir_ / "root"));

    // Both places now have a helper, and the one directly under the root wins.
    with_helper();
    EXPECT_EQ(find_mathtype_helper(dir_ / "root", kHelperRelativePath),
              dir_ / "root" / std::string(kHelperRelativePath));
}

TEST_F(Registration, AvailabilityOfEachMethod) {
    const std::string message =
        "MathType SDK requires Windows, Equation.DSMT4 registration, and the installed MathType helper";
    // The helper is in place from the start, so the exit code of reg.exe is all that changes
    // between refusal and success. Auto and Native pass even without registration; the other three
    // methods need it.
    reg(1);
    with_helper();
    for (auto method :
         {core::ConversionMethod::NativeSdk, core::ConversionMethod::SetData, core::ConversionMethod::Both}) {
        auto s = check_mathtype_available(resources(), settings(method));
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().display(), message);
    }
    for (auto method : {core::ConversionMethod::Auto, core::ConversionMethod::Native})
        EXPECT_TRUE(check_mathtype_available(resources(), settings(method)).ok());
    reg(0);
    EXPECT_TRUE(check_mathtype_available(resources(), settings(core::ConversionMethod::Both)).ok());
}

}  // namespace
}  // namespace dorvel::docx::equations
