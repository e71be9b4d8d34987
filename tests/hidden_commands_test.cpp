// The hidden commands the program starts in copies of itself: the update
// check's refresh and the PDF text extraction.
#include "sandbox.hpp"
#include "test_servers.hpp"

#include "dorvel/core/json.hpp"
#include "dorvel/core/runtime.hpp"
#include "dorvel/platform/process.hpp"
#include "dorvel/platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kTests = fs::path(DORVEL_SOURCE_DIR) / "tests";

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The package index stand-in: one status and body for every request, the
// request paths written to `log`.
class IndexServer {
public:
    IndexServer(int status, const std::string& body, const fs::path& log)
        : server_("fixed", {"--status", std::to_string(status), "--body", body, "--log", log.string()}) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

private:
    tools::testing::TestServer server_;
};

struct Cache {
    core::MetadataValue latest_version, checked_at;
    double attempted_at = 0;
};

Cache read_cache(const Sandbox& box) {
    const std::string text = file_text(box.update_cache());
    auto value = core::read_json(text);
    EXPECT_TRUE(value.ok()) << text;
    if (!value.ok()) return {};
    EXPECT_THAT(text, StartsWith("{\"latest_version\":"));
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    EXPECT_FALSE(text.ends_with("\n"));
    return {*value->get("latest_version"), *value->get("checked_at"), *value->get("attempted_at")->as_f64()};
}

TEST(UpdateCommand, NewVersionReachesTheNoticeOfTheNextCommand) {
    Sandbox box;
    const fs::path log = box.dir().parent_path() / "index.log";
    IndexServer index(200, R"({"info":{"version":"1.2.0","name":"dorvel"}})", log);
    box.set_env("DORVEL_PACKAGE_INDEX_URL", index.url());

    const double before = platform::unix_time_now();
    auto r = box.run({"__update"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_text(log), "/pypi/dorvel/json\n");
    const Cache cache = read_cache(box);
    EXPECT_EQ(cache.latest_version, core::MetadataValue("1.2.0"));
    ASSERT_TRUE(cache.checked_at.is_number());
    EXPECT_EQ(*cache.checked_at.as_f64(), cache.attempted_at);
    EXPECT_GE(cache.attempted_at, before - 1);
    EXPECT_LE(cache.attempted_at, platform::unix_time_now() + 1);

    box.set_env("DORVEL_DISABLE_UPDATE_CHECK", std::nullopt);
    auto next = box.run({"init"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    // The program under test lives in its build tree, as this test does, so
    // the advice is the same: rebuild from the source folder.
    EXPECT_EQ(next.err, "[UPDATE] Dorvel 1.2.0 is available; to upgrade, update dorvel's source and " +
                            core::reinstall_advice() + "\n");
    // The check is fresh, so no refresh went to the index again.
    EXPECT_EQ(file_text(log), "/pypi/dorvel/json\n");
}

TEST(UpdateCommand, FirstSuccessfulCommandRefreshesInTheBackground) {
    // No cache yet: the command starts `__update` detached and ends; the
    // child writes the cache on its own afterwards.
    Sandbox box;
    const fs::path log = box.dir().parent_path() / "index.log";
    IndexServer index(200, R"({"info":{"version":"1.3.0"}})", log);
    box.set_env("DORVEL_PACKAGE_INDEX_URL", index.url());
    box.set_env("DORVEL_DISABLE_UPDATE_CHECK", std::nullopt);
    auto r = box.run({"init"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 200 && !fs::exists(box.update_cache()); ++i) ::usleep(50000);
    ASSERT_TRUE(fs::exists(box.update_cache()));
    EXPECT_EQ(read_cache(box).latest_version, core::MetadataValue("1.3.0"));
    EXPECT_EQ(file_text(log), "/pypi/dorvel/json\n");
}

TEST(UpdateCommand, FailedChecksOnlyRecordTheAttempt) {
    const std::string previous = R"({"latest_version":"1.2.0","checked_at":1700000000.5,"attempted_at":1700000000.5})";
    const struct {
        const char* name;
        int status;
        const char* body;
    } cases[] = {
        {"error status", 500, R"({"info":{"version":"9.0.0"}})"},
        {"not a version", 200, R"({"info":{"version":"not a version"}})"},
        {"no version text", 200, R"({"info":{"version":9}})"},
        {"not JSON", 200, "<html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        IndexServer index(c.status, c.body, box.dir().parent_path() / "index.log");
        box.set_env("DORVEL_PACKAGE_INDEX_URL", index.url());
        box.write("../update.json", previous);
        auto r = box.run({"__update"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out + r.err, "");
        const Cache cache = read_cache(box);
        EXPECT_EQ(cache.latest_version, core::MetadataValue("1.2.0"));
        EXPECT_EQ(cache.checked_at, core::MetadataValue(1700000000.5));
        EXPECT_GT(cache.attempted_at, 1700000000.5);
    }
}

TEST(UpdateCommand, NoNetworkAndNoWritableCacheStaySilent) {
    Sandbox box;
    box.set_env("DORVEL_PACKAGE_INDEX_URL", "http://127.0.0.1:1");
    auto r = box.run({"__update"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
    const Cache cache = read_cache(box);
    EXPECT_TRUE(cache.latest_version.is_null());
    EXPECT_TRUE(cache.checked_at.is_null());
    EXPECT_GT(cache.attempted_at, 0);

    // The cache's directory would have to be made under a file.
    box.write("blocker", "");
    box.set_env("DORVEL_UPDATE_CACHE", (box.dir() / "blocker/update.json").string());
    auto blocked = box.run({"__update"});
    EXPECT_EQ(blocked.exit_code, 0);
    EXPECT_EQ(blocked.out + blocked.err, "");
}

TEST(PdfExtractCommand, LineNumbersOfALibreOfficePdfStandApart) {
    Sandbox box;
    const fs::path docx = box.dir() / "numbered.docx";
    auto made = box.run({(kTests / "fixtures/numbered_docx.py").string(), docx.string(), "6"}, {.program = "python3"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string profile = "-env:UserInstallation=file://" + (box.dir().parent_path() / "office").string();
    auto printed =
        box.run({profile, "--headless", "--convert-to", "pdf", "--outdir", box.dir().string(), docx.string()},
                {.program = "soffice"});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    ASSERT_TRUE(box.exists("numbered.pdf")) << printed.out << printed.err;

    auto r = box.run({"__pdf_extract", "numbered.pdf"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("}\n"));
    auto json = core::read_json(r.out);
    ASSERT_TRUE(json.ok()) << json.error().display();
    EXPECT_THAT(*json->get("metadata")->get("Producer")->as_string(), HasSubstr("LibreOffice"));
    const auto& pages = *json->get("pages")->as_array();
    ASSERT_EQ(pages.size(), 1u);
    const auto& items = *pages[0].get("layout")->get("lines")->as_array();
    std::vector<std::string> numbers, lines;
    std::vector<double> number_tops, line_tops;
    for (const auto& item : items) {
        const std::string& text = *item.get("text")->as_string();
        const double top = *(*item.get("bbox")->as_array())[1].as_f64();
        if (text.starts_with("Paragraph")) {
            lines.push_back(text);
            line_tops.push_back(top);
        } else {
            numbers.push_back(text);
            number_tops.push_back(top);
        }
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "Paragraph 3 says hello.");
    // Each number stands at the height of the line it numbers.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(number_tops[i], line_tops[i], 2.0) << i;
    EXPECT_THAT(*pages[0].get("text")->as_string(), HasSubstr("Paragraph 6 says hello."));
}

TEST(PdfExtractCommand, UnreadableFileFailsWithNothingOnStandardOutput) {
    Sandbox box;
    box.write("broken.pdf", "%PDF-1.4 but nothing else");
    for (const char* name : {"missing.pdf", "broken.pdf"}) {
        SCOPED_TRACE(name);
        auto r = box.run({"__pdf_extract", name});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("[ERROR] Could not open PDF " + std::string(name) + ": "));
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A file that is no PDF at all is called so, not "continuing anyway".
    box.write("notes.pdf", "plain notes\n");
    auto notes = box.run({"__pdf_extract", "notes.pdf"});
    EXPECT_EQ(notes.exit_code, 1);
    EXPECT_EQ(notes.err, "[ERROR] Could not open PDF notes.pdf: the file does not begin with a PDF header\n");
}

}  // namespace
}  // namespace dorvel::e2e
