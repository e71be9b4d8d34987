// `setup` and `doctor` on a machine whose runtime has no engine of its own:
// the tools come from the search path, the managed tools directory, or the
// releases served by a local stand-in for the release host.
#include "sandbox.hpp"
#include "test_servers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using tools::testing::AssetEntry;
using tools::testing::ReleaseServer;

const std::string kCrossrefAsset = "pandoc-crossref-Linux-X64.tar.xz";
const std::string kPandocAsset = "pandoc-3.12-linux-amd64.tar.gz";
// The version line handed to crossref_archive, which doctor is expected to repeat word for word.
// Its 0.3.20 and 3.12 have to agree with the releases registered in SetUp.
const std::string kCrossrefLine =
    "pandoc-crossref v0.3.20 git commit 0 (HEAD) built with Pandoc v3.12, pandoc-types v1.23";

// A sandbox whose runtime is a developer tree without its engine, whose
// temporary folder is its own, and whose release host is local, serving
// pandoc-crossref 0.3.20 (built with Pandoc 3.12) and Pandoc 3.12.
class ToolsCommand : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_ = box_.dir().parent_path() / "runtime";
        fs::copy(fs::path(DORVEL_SOURCE_DIR) / "resources", runtime_, fs::copy_options::recursive);
        // Without the bundled engine the commands have to look for tools elsewhere, which is what
        // these tests exercise.
        fs::remove(runtime_ / "bin/vqd-pandoc-worker");
        // This directory makes the runtime count as a developer tree; the test that removes
        // "scripts" gets the refusal of an installed runtime instead.
        fs::create_directories(runtime_ / "scripts/pandoc-server");
        tmp_ = box_.dir().parent_path() / "tmp";
        fs::create_directories(tmp_);
        box_.set_env("DORVEL_RESOURCE_ROOT", runtime_.string());
        box_.set_env("DORVEL_RELEASES_URL", releases_.base_url());
        box_.set_env("TMPDIR", tmp_.string());
        serve_crossref(tools::testing::crossref_archive(kCrossrefLine), true);
        const std::string pandoc = tools::testing::pandoc_archive("3.12", "pandoc 3.12");
        pandoc_url_ = releases_.serve("/dl/" + kPandocAsset, pandoc);
        // The Windows asset comes first and shares the URL, so taking the first entry instead of
        // the one for this platform would show up in the download path and in pandoc.json.
        releases_.release(
            "jgm/pandoc", "tags/3.12",
            tools::testing::release_json("3.12", {{"pandoc-3.12-windows-x86_64.zip", pandoc_url_, {}},
                                                  {kPandocAsset, pandoc_url_, tools::testing::sha256_digest(pandoc)}}));
    }

    // Registers the archive and its release entry together, so URL and digest stay in step. A
    // digest that is passed in wins over `digest_matches`; otherwise a mismatch is made by hashing
    // the archive with an "x" added, which is well formed but wrong. Tests call it again to put
    // another archive in place of the one from SetUp.
    void serve_crossref(const std::string& archive, bool digest_matches, std::string digest = {}) {
        crossref_url_ = releases_.serve("/dl/" + kCrossrefAsset, archive);
        if (digest.empty()) digest = tools::testing::sha256_digest(digest_matches ? archive : archive + "x");
        releases_.release("lierdakil/pandoc-crossref", "latest",
                          tools::testing::release_json("v0.3.20", {{kCrossrefAsset, crossref_url_, digest}}));
    }

    fs::path bin(const std::string& name) const { return box_.home() / "tools/bin" / name; }
    // The exact line printed for one download. The target lies under the sandbox's home, although
    // messages elsewhere show the fixed label "~/.dorvel/tools".
    std::string downloading(const std::string& url, const std::string& asset) const {
        return "[TOOLS] Downloading " + url + " -> " + (box_.home() / "tools/downloads" / asset).string() + "\n";
    }

    // Every file name under the sandbox, for checks that nothing escaped.
    std::vector<std::string> names_under_sandbox() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(box_.dir().parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }

    Sandbox box_;
    // Each test gets a new fixture and so a new server, which is why the request lists below can
    // be compared whole.
    ReleaseServer releases_;
    fs::path runtime_, tmp_;
    std::string crossref_url_, pandoc_url_;
};

// Three runs share one home and one request log: a first install, a run that finds both tools in
// place, and a forced one. The counts in the later parts build on the earlier runs.
TEST_F(ToolsCommand, SetupInstallsBothToolsOnceAndAgainWhenForced) {
    auto r = box_.run({"setup"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string crossref = bin("pandoc-crossref").string(), pandoc = bin("pandoc").string();
    // The whole output is compared, so order matters: pandoc-crossref is installed before Pandoc,
    // while the closing [OK] lines name Pandoc first.
    EXPECT_EQ(r.out, downloading(crossref_url_, kCrossrefAsset) +
                         "[TOOLS] Installed pandoc-crossref 0.3.20: " + crossref + "\n" +
                         downloading(pandoc_url_, kPandocAsset) + "[TOOLS] Installed pandoc 3.12: " + pandoc +
                         "\n[OK] pandoc: " + pandoc + " [~/.dorvel/tools (3.12)]\n[OK] pandoc-crossref: " + crossref +
                         " [~/.dorvel/tools (0.3.20)]\n");
    // The test archives are so small that their size rounds to 0.0 MiB. The carriage return
    // belongs to the progress display, which goes to standard error.
    EXPECT_THAT(r.err, EndsWith("\r[TOOLS] Downloaded 0.0 MiB\n"));
    // The crossref's own Pandoc was asked for by its tag.
    EXPECT_THAT(releases_.requests(),
                ElementsAre("/repos/lierdakil/pandoc-crossref/releases/latest", "/dl/" + kCrossrefAsset,
                            "/repos/jgm/pandoc/releases/tags/3.12", "/dl/" + kPandocAsset));
    for (const std::string& tool : {pandoc, crossref}) {
        struct stat st {};
        ASSERT_EQ(::stat(tool.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: everyone may run the tool,
        // only the owner may write it.
        EXPECT_EQ(st.st_mode & 0777, 0755u) << tool;
    }
    // A JSON file beside the tool records which asset it came from.
    EXPECT_THAT(testing::read_file(bin("pandoc.json")), HasSubstr("\"asset\": \"" + kPandocAsset + "\""));
    EXPECT_TRUE(testing::entries(tmp_).empty());

    // Once installed, nothing is downloaded again (the crossref's Pandoc
    // release is still looked up).
    auto again = box_.run({"setup"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // The label now lacks the version: "(3.12)" and "(0.3.20)" appear just in the run that
    // installs the tools.
    EXPECT_EQ(again.out, "[TOOLS] pandoc-crossref already installed in ~/.dorvel/tools: " + crossref +
                             "\n[TOOLS] pandoc already installed in ~/.dorvel/tools: " + pandoc + "\n[OK] pandoc: " +
                             pandoc + " [~/.dorvel/tools]\n[OK] pandoc-crossref: " + crossref + " [~/.dorvel/tools]\n");
    // Four requests from the first run and one release lookup from the second.
    EXPECT_EQ(releases_.requests().size(), 5u);

    auto forced = box_.run({"setup", "--force"});
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_THAT(forced.out, HasSubstr(downloading(crossref_url_, kCrossrefAsset)));
    EXPECT_THAT(forced.out, HasSubstr(downloading(pandoc_url_, kPandocAsset)));
    const auto requests = releases_.requests();
    // One download in the first run, none in the second and one in the forced run make 2 for each
    // archive.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/dl/" + kPandocAsset), 2);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/dl/" + kCrossrefAsset), 2);
}

// Each case serves one broken pandoc-crossref release and checks four things: the final message,
// the number of downloads, the retry notice and that no leftovers remain.
TEST_F(ToolsCommand, BadReleasesFailWithTheirMessageAndLeaveNothingBehind) {
    const std::string sound = tools::testing::crossref_archive(kCrossrefLine);
    // The archive holds an entry with the tool's right name beside the escaping one, and its case
    // serves a matching digest, so the escaping entry is what must cause the refusal.
    const std::string evil = tools::testing::archive_bytes(
        "tar.xz", R"([{"name":"pandoc-crossref","data":"x"},{"name":"../evil","data":"x"}])");
    // `downloads` tells the two kinds of failure apart: a digest problem ends the run after 1
    // download, while an archive that cannot be unpacked is fetched a second time before the run
    // gives up. A "{}" in `error` stands for the download URL.
    const struct {
        const char* name;
        std::string archive;
        bool digest_matches;
        std::string digest;
        int downloads;
        std::string error;
    } cases[] = {
        {"digest mismatch", sound, false, "", 1, "Release archive checksum mismatch"},
        {"malformed digest", sound, true, "sha256:0123", 1, "Invalid release SHA-256 digest"},
        {"entry escapes", evil, true, "", 2,
         "Could not unpack a usable pandoc-crossref release from {}: Archive entry escapes extraction directory: "
         "../evil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so a cached archive or tool cannot change the number
        // of downloads.
        fs::remove_all(box_.home());
        serve_crossref(c.archive, c.digest_matches, c.digest);
        // The server's log runs on through all cases; this mark lets the count below start at the
        // present run.
        const std::size_t before = releases_.requests().size();
        auto r = box_.run({"setup"});
        EXPECT_EQ(r.exit_code, 1);
        std::string error = c.error;
        // The URL is known only once the server is up, so it is filled in here. Messages without
        // "{}" stay as they are.
        if (auto at = error.find("{}"); at != std::string::npos) error.replace(at, 2, crossref_url_);
        EXPECT_THAT(r.err, EndsWith("[ERROR] " + error + "\n"));
        const auto requests = releases_.requests();
        EXPECT_EQ(std::count(requests.begin() + static_cast<long>(before), requests.end(), "/dl/" + kCrossrefAsset),
                  c.downloads);
        // Only the case that is fetched twice announces the retry, followed by the same download
        // line again.
        if (c.downloads == 2) {
            EXPECT_THAT(r.out, HasSubstr("[TOOLS] Invalid pandoc-crossref archive (Archive entry escapes extraction "
                                         "directory: ../evil); downloading again\n" +
                                         downloading(crossref_url_, kCrossrefAsset)));
        }
        // No tool, no archive, no temporary file or directory, nothing named
        // by the escaping entry anywhere.
        if (fs::exists(box_.home() / "tools/bin")) {
            // A run may fail before it creates tools/bin, so the directory is checked only if it
            // exists.
            EXPECT_TRUE(testing::entries(box_.home() / "tools/bin").empty());
        }
        EXPECT_TRUE(testing::entries(box_.home() / "tools/downloads").empty());
        EXPECT_TRUE(testing::entries(tmp_).empty());
        // Searches the whole tree above the project, because an escaped entry would land outside
        // the directory it was unpacked in.
        const auto names = names_under_sandbox();
        EXPECT_EQ(std::count(names.begin(), names.end(), "evil"), 0);
    }
}

TEST_F(ToolsCommand, InstalledRuntimeWithoutItsEngineInstallsNothing) {
    // Outside a developer tree a runtime without its engine is broken:
    // managed tools would not mend it.
    fs::remove_all(runtime_ / "scripts");
    // Even --force, which otherwise downloads both tools again, must not get past this check.
    auto r = box_.run({"setup", "--force"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("[ERROR] Dorvel's installation is missing its native Pandoc engine; "
                                             "rebuild dorvel with scripts/setup.sh in its source folder"));
    // The refusal comes before the release host is contacted and before any tools directory is
    // made.
    EXPECT_TRUE(releases_.requests().empty());
    EXPECT_FALSE(fs::exists(box_.home() / "tools"));
}

// The two tools come from different places in one run, so the output has to name a source for
// each: the search path for Pandoc, the managed directory for pandoc-crossref.
TEST_F(ToolsCommand, DoctorNamesWhereEachToolCameFrom) {
    // Pandoc on the search path; pandoc-crossref nowhere, so it is installed.
    const fs::path path_bin = box_.dir().parent_path() / "path-bin";
    // The script prints both lines whatever its arguments are; doctor is expected to show the
    // first one only.
    testing::write_script(path_bin / "pandoc", "echo 'pandoc 3.12'\necho 'Features: +lua'\n");
    // path-bin comes first, so this script wins over a Pandoc installed on the machine, while the
    // system directories still supply the shell and basic tools.
    box_.set_env("PATH", path_bin.string() + ":/usr/bin:/bin");
    // A precondition on the machine itself: a pandoc-crossref in /usr/bin would be found on the
    // search path, and the install expected below would not take place.
    ASSERT_FALSE(fs::exists("/usr/bin/pandoc-crossref"));
    ASSERT_EQ(box_.run({"init"}).exit_code, 0);

    auto r = box_.run({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string crossref = bin("pandoc-crossref").string();
    // Only the start of the output is fixed; whatever doctor reports after the two tools is left
    // open.
    EXPECT_THAT(r.out, ::testing::StartsWith(
                           "[TOOLS] No usable pandoc-crossref found; installing into " +
                           (box_.home() / "tools/bin").string() + "\n" + downloading(crossref_url_, kCrossrefAsset) +
                           "[TOOLS] Installed pandoc-crossref 0.3.20: " + crossref +
                           "\n[OK] pandoc --version: pandoc "
                           "3.12 [PATH: " +
                           (path_bin / "pandoc").string() + "]\n[OK] pandoc-crossref --version: " + kCrossrefLine +
                           " [~/.dorvel/tools (0.3.20): " + crossref + "]\n"));
    // The Pandoc taken from the search path needs no release of its own.
    EXPECT_THAT(releases_.requests(),
                ElementsAre("/repos/lierdakil/pandoc-crossref/releases/latest", "/dl/" + kCrossrefAsset));

    auto again = box_.run({"doctor"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    // With the tool in place no [TOOLS] lines come first, and the label drops the "(0.3.20)" of
    // the installing run.
    EXPECT_THAT(again.out,
                ::testing::StartsWith("[OK] pandoc --version: pandoc 3.12 [PATH: " + (path_bin / "pandoc").string() +
                                      "]\n[OK] pandoc-crossref --version: " + kCrossrefLine +
                                      " [~/.dorvel/tools: " + crossref + "]\n"));
}

}  // namespace
}  // namespace dorvel::e2e
