#include "dorvel/tools/install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "dorvel/core/json.hpp"
#include "dorvel/tools/tool_resolution.hpp"
#include "test_servers.hpp"

namespace dorvel::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReleaseServer;
using testing::ScopedEnv;
using testing::TempDir;

core::MetadataValue json(const std::string& text) {
    auto value = core::read_json(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : core::MetadataValue();
}

TEST(Release, VersionText) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"tag_name":"3.12","name":"ignored"})", "3.12"},
        {R"({"tag_name":"vv0.3.20"})", "0.3.20"},
        {R"({"name":"2.0"})", "2.0"},
        {R"({"tag_name":5,"name":"2.0"})", "latest"},  // the key taken holds no text
        {R"({"assets":[]})", "latest"},
        {R"(["3.12"])", "latest"},
    };
    for (const auto& [release, version] : cases) EXPECT_EQ(release_version_text(json(release)), version) << release;
}

TEST(Release, AssetPatternsByPlatform) {
    EXPECT_EQ(release_asset_pattern("pandoc", "linux", "x86_64"), "linux-amd64.tar.gz");
    EXPECT_EQ(release_asset_pattern("pandoc-crossref", "linux", "x86_64"), "Linux-X64.tar.xz");
    EXPECT_EQ(release_asset_pattern("pandoc", "windows", "x86_64"), "windows-x86_64.zip");
    EXPECT_EQ(release_asset_pattern("pandoc-crossref", "windows", "x86_64"), "Windows-X64.7z");
    EXPECT_EQ(release_asset_pattern("pandoc", "linux", "aarch64"), std::nullopt);
    EXPECT_EQ(release_asset_pattern("pandoc", "darwin", "x86_64"), std::nullopt);
}

TEST(Release, AssetChoice) {
    const struct {
        const char* name;
        const char* release;
        const char* chosen;  // the chosen asset's name, or the error's message
        bool ok;
    } cases[] = {
        {"upper-case name matches", R"({"assets":[{"name":"X.zip","browser_download_url":"u0"},
            {"name":"PANDOC-3.12-LINUX-AMD64.TAR.GZ","browser_download_url":"u1","digest":"sha256:ab"}]})",
         "PANDOC-3.12-LINUX-AMD64.TAR.GZ", true},
        {"text after the pattern",
         R"({"assets":[{"name":"pandoc-linux-amd64.tar.gz.sig","browser_download_url":"u"}]})",
         "pandoc-linux-amd64.tar.gz.sig", true},
        {"a match without URL is passed over", R"({"assets":[{"name":"a-linux-amd64.tar.gz"},
            {"name":"b-linux-amd64.tar.gz","browser_download_url":""},"junk",
            {"name":"c-linux-amd64.tar.gz","browser_download_url":"u"}]})",
         "c-linux-amd64.tar.gz", true},
        {"unsafe first match", R"({"assets":[{"name":"..\\linux-amd64.tar.gz","browser_download_url":"u"},
            {"name":"p-linux-amd64.tar.gz","browser_download_url":"u"}]})",
         "Unsafe release asset name", false},
        {"no match lists the names", R"({"assets":[{"name":"p-windows-x86_64.zip","browser_download_url":"u"},
            {"browser_download_url":"u"},{"name":"p.msi"}]})",
         "No compatible pandoc release asset found. Available assets: p-windows-x86_64.zip, p.msi", false},
        {"empty assets", R"({"assets":[]})", "No compatible pandoc release asset found. Available assets: ", false},
        {"assets not a list", R"({"assets":{}})", "Release contains no assets", false},
        {"no assets", R"({"tag_name":"3.12"})", "Release contains no assets", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = choose_release_asset("pandoc", json(c.release), "linux-amd64.tar.gz");
        ASSERT_EQ(asset.ok(), c.ok);
        EXPECT_EQ(c.ok ? asset->name : asset.error().message(), c.chosen);
    }
    auto digest = choose_release_asset("pandoc", json(cases[0].release), "linux-amd64.tar.gz");
    EXPECT_EQ(digest->browser_download_url, "u1");
    EXPECT_EQ(digest->digest, "sha256:ab");
}

TEST(Release, ExecutableSearchTakesTheFirstPathAndNoLinks) {
    TempDir dir;
    dir.write("z/PANDOC", "upper");
    dir.write("b/deep/pandoc", "lower");
    dir.write("a/pandoc.1", "man");
    fs::create_directories(dir / "a");
    fs::create_symlink(dir / "z/PANDOC", dir / "a/pandoc");
    fs::create_directory_symlink(dir / "b", dir / "0-linked");
    auto found = find_extracted_executable(dir.path(), "pandoc");
    ASSERT_TRUE(found.ok()) << found.error().display();
    EXPECT_EQ(*found, dir / "b/deep/pandoc");

    auto missing = find_extracted_executable(dir.path(), "pandoc-crossref");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Could not find pandoc-crossref in extracted archive: " + dir.path().string());
}

TEST(Release, UnknownToolIsRefusedBeforeAnyRequest) {
    auto r = release_metadata(ToolSettings{}, "pandoc-lua", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Unsupported managed tool: pandoc-lua");
}

// An install against a local release host, in a home and temporary folder
// of its own.
class InstallTest : public ::testing::Test {
protected:
    TempDir dir_;
    ReleaseServer releases_;
    ScopedEnv tmp_{"TMPDIR", (dir_ / "tmp").c_str()};
    // The installs' settings: the local release host, the download progress
    // and the status lines kept apart.
    ToolSettings settings_ = tool_settings(platform::Environment({{"DORVEL_RELEASES_URL", releases_.base_url()},
                                                                  {"DORVEL_HOME", (dir_ / "home").string()}}),
                                           {.progress = [this](std::string_view text) { progress_ += text; },
                                            .status = [this](const std::string& line) { status_ += line + '\n'; }});
    std::string progress_;
    std::string status_;
    fs::path bin_ = dir_ / "home/tools/bin";
    fs::path downloads_ = dir_ / "home/tools/downloads";

    void SetUp() override { fs::create_directories(dir_ / "tmp"); }

    // Runs `step` with the console captured and gives the status lines it
    // handed to the settings' sink, each with a line end. The tools write
    // nothing to the process's streams themselves: the command that runs
    // them decides where their lines go.
    template <class Step>
    std::string status_of(Step step) {
        status_.clear();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        step();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return status_;
    }

    Result<ManagedTool> install(const std::string& tool, const std::optional<ReleaseMetadata>& pinned, bool force,
                                std::string* out = nullptr) {
        std::optional<Result<ManagedTool>> r;
        const std::string lines = status_of([&] { r.emplace(install_managed_tool(settings_, tool, pinned, force)); });
        if (out) *out = lines;
        return std::move(*r);
    }

    std::vector<std::string> left_in_tmp() const { return dorvel::testing::entries(dir_ / "tmp"); }
};

TEST_F(InstallTest, LatestCrossrefIsDownloadedTriedAndPlaced) {
    const std::string archive = testing::crossref_archive("pandoc-crossref v0.3.20 built with Pandoc v3.12, x");
    const std::string url = releases_.serve("/dl/pandoc-crossref-Linux-X64.tar.xz", archive);
    releases_.release(
        "lierdakil/pandoc-crossref", "latest",
        testing::release_json("v0.3.20", {{"pandoc-crossref-Windows-X64.7z", url, std::nullopt},
                                          {"pandoc-crossref-Linux-X64.tar.xz", url, testing::sha256_digest(archive)}}));
    std::string out;
    auto tool = install("pandoc-crossref", std::nullopt, false, &out);
    ASSERT_TRUE(tool.ok()) << tool.error().display();
    const fs::path exe = bin_ / "pandoc-crossref";
    EXPECT_EQ(*tool, (ManagedTool{"pandoc-crossref", exe, "~/.dorvel/tools (0.3.20)", {"--version"}, {}}));
    EXPECT_EQ(out, "[TOOLS] Downloading " + url + " -> " + (downloads_ / "pandoc-crossref-Linux-X64.tar.xz").string() +
                       "\n[TOOLS] Installed pandoc-crossref 0.3.20: " + exe.string() + "\n");
    EXPECT_TRUE(progress_.starts_with("\r[TOOLS] Downloaded ") && progress_.ends_with(" MiB\n")) << progress_;
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(probe_tool_version(*tool, kVersionProbeSeconds).ok());
    EXPECT_EQ(testing::read_file(bin_ / "pandoc-crossref.json"),
              "{\n  \"tool\": \"pandoc-crossref\",\n  \"version\": \"0.3.20\",\n  \"asset\": "
              "\"pandoc-crossref-Linux-X64.tar.xz\",\n  \"url\": \"" +
                  url + "\",\n  \"executable\": \"" + exe.string() + "\"\n}");
    EXPECT_THAT(dorvel::testing::entries(bin_), ElementsAre("pandoc-crossref", "pandoc-crossref.json"));
    EXPECT_TRUE(left_in_tmp().empty());
    // The archive stays for the next install, which reuses it unasked.
    EXPECT_TRUE(fs::exists(downloads_ / "pandoc-crossref-Linux-X64.tar.xz"));
    ASSERT_TRUE(install("pandoc-crossref", std::nullopt, false).ok());
    EXPECT_THAT(releases_.requests(),
                ElementsAre("/repos/lierdakil/pandoc-crossref/releases/latest", "/dl/pandoc-crossref-Linux-X64.tar.xz",
                            "/repos/lierdakil/pandoc-crossref/releases/latest"));
}

TEST_F(InstallTest, PinnedReleaseIsUsedWithoutALookup) {
    const std::string archive = testing::pandoc_archive("3.12", "pandoc 3.12");
    const std::string url = releases_.serve("/dl/pandoc-3.12-linux-amd64.tar.gz", archive);
    auto pinned = json(testing::release_json("3.12", {{"pandoc-3.12-linux-amd64.tar.gz", url, std::nullopt}}));
    auto tool = install("pandoc", pinned, false);
    ASSERT_TRUE(tool.ok()) << tool.error().display();
    EXPECT_EQ(tool->source_label, "~/.dorvel/tools (3.12)");
    // The links beside the executable in the archive are never made.
    EXPECT_THAT(dorvel::testing::entries(bin_), ElementsAre("pandoc", "pandoc.json"));
    EXPECT_THAT(releases_.requests(), ElementsAre("/dl/pandoc-3.12-linux-amd64.tar.gz"));
}

TEST_F(InstallTest, DamagedArchiveIsDownloadedOnceMore) {
    // An earlier download without a digest is reused as it is; it turns out
    // damaged, is deleted and fetched again, and the fresh copy is sound.
    const std::string archive = testing::pandoc_archive("3.12", "pandoc 3.12");
    const std::string url = releases_.serve("/dl/pandoc-linux-amd64.tar.gz", archive);
    dorvel::testing::write_file(downloads_ / "pandoc-linux-amd64.tar.gz", "not gzip at all");
    std::string out;
    auto tool =
        install("pandoc", json(testing::release_json("3.12", {{"pandoc-linux-amd64.tar.gz", url, {}}})), false, &out);
    ASSERT_TRUE(tool.ok()) << tool.error().display();
    EXPECT_THAT(out, ::testing::StartsWith("[TOOLS] Invalid pandoc archive ("));
    EXPECT_THAT(out, HasSubstr("); downloading again\n[TOOLS] Downloading " + url));
    EXPECT_THAT(releases_.requests(), ElementsAre("/dl/pandoc-linux-amd64.tar.gz"));
    EXPECT_TRUE(left_in_tmp().empty());
}

TEST_F(InstallTest, UnusableArchivesEndTheInstallAfterTwoDownloads) {
    const struct {
        const char* name;
        std::string archive;
        std::string cause;
    } cases[] = {
        {"Pandoc too old", testing::pandoc_archive("3.9", "pandoc 3.9"), "Pandoc 3.9 is older than 3.10"},
        {"no executable", testing::archive_bytes("tar.gz", R"([{"name":"README","data":"x"}])"),
         "Could not find pandoc in extracted archive: "},
        {"entry escapes",
         testing::archive_bytes("tar.gz", R"([{"name":"ok","data":"x"},{"name":"../evil","data":"x"}])"),
         "Archive entry escapes extraction directory: ../evil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "home");
        std::string slug = c.name;
        std::replace(slug.begin(), slug.end(), ' ', '-');
        const std::string path = "/dl/" + slug + "/pandoc-linux-amd64.tar.gz";
        const std::string url = releases_.serve(path, c.archive);
        const auto release =
            json(testing::release_json("3.9", {{"pandoc-linux-amd64.tar.gz", url, testing::sha256_digest(c.archive)}}));
        std::string out;
        auto tool = install("pandoc", release, false, &out);
        ASSERT_FALSE(tool.ok());
        EXPECT_EQ(tool.error().message(), "Could not unpack a usable pandoc release from " + url);
        ASSERT_EQ(tool.error().causes().size(), 1u);
        EXPECT_THAT(tool.error().causes()[0], ::testing::StartsWith(c.cause));
        EXPECT_THAT(out, HasSubstr("[TOOLS] Invalid pandoc archive (" + c.cause));
        const auto requests = releases_.requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), path), 2);
        // Nothing placed, no archive kept, no extraction left, nothing outside.
        EXPECT_FALSE(fs::exists(bin_ / "pandoc"));
        EXPECT_TRUE(dorvel::testing::entries(downloads_).empty());
        EXPECT_TRUE(left_in_tmp().empty());
        EXPECT_FALSE(fs::exists(dir_ / "evil"));
    }
}

TEST_F(InstallTest, DownloadAndLookupFailuresAreNotRetried) {
    const std::string archive = testing::pandoc_archive("3.12", "pandoc 3.12");
    const std::string url = releases_.serve("/dl/pandoc-linux-amd64.tar.gz", archive);
    const struct {
        const char* name;
        std::string url;
        std::optional<std::string> digest;
        std::string message;
    } cases[] = {
        {"digest mismatch", url, "sha256:" + std::string(64, 'a'), "Release archive checksum mismatch"},
        {"malformed digest", url, "sha256:1234", "Invalid release SHA-256 digest"},
        {"server stops mid-body",
         releases_.base_url() + "/cut/dl/pandoc-linux-amd64.tar.gz",
         {},
         "Incomplete download: expected " + std::to_string(archive.size()) + " bytes, received " +
             std::to_string(archive.size() / 2)},
        {"redirect loop", releases_.base_url() + "/loop", {}, "Could not download release asset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = releases_.requests().size();
        auto tool = install(
            "pandoc", json(testing::release_json("3.12", {{"pandoc-linux-amd64.tar.gz", c.url, c.digest}})), false);
        ASSERT_FALSE(tool.ok());
        EXPECT_EQ(tool.error().message(), c.message);
        if (c.message != "Could not download release asset") {
            EXPECT_EQ(releases_.requests().size(), before + 1);
        }
        EXPECT_FALSE(fs::exists(bin_));
        EXPECT_TRUE(dorvel::testing::entries(downloads_).empty());
    }
    // A missing release document is the lookup's error.
    auto latest = install("pandoc", std::nullopt, false);
    ASSERT_FALSE(latest.ok());
    EXPECT_EQ(latest.error().message(),
              "Could not fetch release metadata from " + releases_.base_url() + "/repos/jgm/pandoc/releases/latest");
}

TEST_F(InstallTest, CrossrefPinsThePandocItWasBuiltWith) {
    releases_.release("jgm/pandoc", "tags/3.12", testing::release_json("3.12", {}));
    const struct {
        const char* name;
        const char* output;
        std::optional<std::string> pinned;  // the tag asked for
        const char* printed;
    } cases[] = {
        {"newer Pandoc", "pandoc-crossref v0.3.20 git commit 1 (HEAD) built with Pandoc v3.12, pandoc-types v1.23",
         "3.12", ""},
        {"older Pandoc", "pandoc-crossref v0.3.17 built with Pandoc v3.5, pandoc-types v1.23", {}, ""},
        {"not a plain number", "pandoc-crossref v0.3.20 built with Pandoc v3.12 (patched), x", {}, ""},
        {"no marker", "pandoc-crossref v0.3.20", {}, ""},
        {"no such release",
         "pandoc-crossref v0.3.20 built with Pandoc v3.13.1",
         {},
         "[TOOLS] No Pandoc release found for pandoc-crossref version 3.13.1; using latest Pandoc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path exe = dorvel::testing::write_script(dir_ / "crossref", std::string("echo '") + c.output + "'\n");
        const std::size_t before = releases_.requests().size();
        std::optional<ReleaseMetadata> release;
        EXPECT_EQ(status_of([&] {
                      release = pandoc_release_for_crossref(settings_, version_command("pandoc-crossref", exe, "PATH"));
                  }),
                  c.printed);
        EXPECT_EQ(release.has_value(), c.pinned.has_value());
        if (release) {
            EXPECT_EQ(release_version_text(*release), *c.pinned);
        }
        // Only a usable version is looked up.
        EXPECT_EQ(releases_.requests().size(), before + (c.pinned || *c.printed ? 1 : 0));
    }
    EXPECT_EQ(crossref_pandoc_version("built with Pandoc v 3.12 ,"), "3.12");
    for (const char* bad : {"built with Pandoc v3..12,", "built with Pandoc v.3,", "built with Pandoc v3.,",
                            "built with Pandoc v,", "built with Pandoc v\xd9\xa3.12,"}) {
        EXPECT_EQ(crossref_pandoc_version(bad), std::nullopt) << bad;
    }
    // A number beyond 64 bits pins nothing and asks for nothing.
    const fs::path huge =
        dorvel::testing::write_script(dir_ / "huge", "echo 'built with Pandoc v99999999999999999999999'\n");
    const std::size_t before = releases_.requests().size();
    EXPECT_FALSE(pandoc_release_for_crossref(settings_, version_command("pandoc-crossref", huge, "PATH")));
    EXPECT_EQ(releases_.requests().size(), before);
}

TEST_F(InstallTest, InstalledCopyIsKeptOnlyWhileItAnswers) {
    const std::string archive = testing::pandoc_archive("3.12", "pandoc 3.12");
    const std::string url = releases_.serve("/dl/pandoc-linux-amd64.tar.gz", archive);
    releases_.release("jgm/pandoc", "latest", testing::release_json("3.12", {{"pandoc-linux-amd64.tar.gz", url, {}}}));
    const struct {
        const char* name;
        const char* answer;
        bool kept;
    } cases[] = {{"current", "pandoc 3.10", true}, {"too old", "pandoc 3.9.2", false}, {"silent", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorvel::testing::write_script(bin_ / "pandoc", std::string("echo '") + c.answer + "'\n");
        std::optional<Result<ManagedTool>> found;
        const std::string out =
            status_of([&] { found.emplace(find_installed_tool(settings_, "pandoc", std::nullopt, false)); });
        const Result<ManagedTool>& tool = *found;
        ASSERT_TRUE(tool.ok()) << tool.error().display();
        if (c.kept) {
            EXPECT_EQ(out, "[TOOLS] pandoc already installed in ~/.dorvel/tools: " + (bin_ / "pandoc").string() + "\n");
            EXPECT_EQ(tool->source_label, "~/.dorvel/tools");
        } else {
            EXPECT_THAT(out, HasSubstr("[TOOLS] Installed pandoc 3.12: "));
            EXPECT_EQ(tool->source_label, "~/.dorvel/tools (3.12)");
        }
    }
}

TEST_F(InstallTest, StatusLinesReachTheSinkAndNothingElse) {
    const std::string archive = testing::pandoc_archive("3.12", "pandoc 3.12");
    const std::string url = releases_.serve("/dl/pandoc-linux-amd64.tar.gz", archive);
    const auto pinned = json(testing::release_json("3.12", {{"pandoc-linux-amd64.tar.gz", url, {}}}));
    const fs::path crossref = dorvel::testing::write_script(
        dir_ / "crossref", "echo 'pandoc-crossref v0.3.20 built with Pandoc v3.13.1, pandoc-types v1.23'\n");
    const std::string exe = (bin_ / "pandoc").string();
    const struct {
        const char* name;
        std::function<void(const ToolSettings&)> step;
        std::string lines;
    } cases[] = {
        {"download and install", [&](const ToolSettings& s) { (void)install_managed_tool(s, "pandoc", pinned, true); },
         "[TOOLS] Downloading " + url + " -> " + (downloads_ / "pandoc-linux-amd64.tar.gz").string() +
             "\n[TOOLS] Installed pandoc 3.12: " + exe + "\n"},
        {"installed copy kept",
         [&](const ToolSettings& s) { (void)find_installed_tool(s, "pandoc", std::nullopt, false); },
         "[TOOLS] pandoc already installed in ~/.dorvel/tools: " + exe + "\n"},
        {"crossref's Pandoc not released",
         [&](const ToolSettings& s) {
             (void)pandoc_release_for_crossref(s, version_command("pandoc-crossref", crossref, "PATH"));
         },
         "[TOOLS] No Pandoc release found for pandoc-crossref version 3.13.1; using latest Pandoc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(status_of([&] { c.step(settings_); }), c.lines);
        // Without sinks the lines are dropped, not printed in their place.
        ToolSettings silent = settings_;
        silent.progress = {};
        silent.status = {};
        EXPECT_EQ(status_of([&] { c.step(silent); }), "");
    }
}

}  // namespace
}  // namespace dorvel::tools
