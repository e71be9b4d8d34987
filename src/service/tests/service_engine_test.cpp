// The service's conversion with the real Pandoc worker: the bundled
// template project, and a citation style served by a local server.
#include <gtest/gtest.h>
#include <signal.h>

#include "asset_server.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/testing/engine.hpp"
#include "service_fixture.hpp"

namespace dorvel::service {
namespace {

using core::MetadataValue;
using testing::json;
using testing::kResources;
using testing::ServiceFixture;

TEST(ServiceWithEngine, TheTemplateProjectConvertsOnceAndIsThenAnsweredFromTheCache) {
    DORVEL_REQUIRE_ENGINE();
    ServiceFixture f(true);
    fs::copy(kResources / "template", f.project, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    f.start();
    auto first = f.convert("{}");
    ASSERT_TRUE(first) << first.error().display();
    const std::string& html = *first->get("output")->as_string();
    EXPECT_NE(html.find("A Sample Manuscript Built with Dorvel"), std::string::npos);
    EXPECT_NE(html.find("Alice Example"), std::string::npos) << "the author block";
    EXPECT_EQ(first->get("cache_hit")->as_bool(), false);
    // The five audited filters ran as one bundle inside the worker.
    EXPECT_TRUE(fs::is_regular_file(f.state->instance_dir.path() / "dorvel-html-filter-bundle.lua"));
    EXPECT_TRUE(first->get("timings")->get("filter_citeproc")) << core::write_json(*first->get("timings"));

    // With its worker gone, the unchanged manuscript is still answered: the
    // HTML cache never reaches the worker.
    const pid_t pid = f.state->worker.child->pid();
    ::kill(pid, SIGKILL);
    auto again = f.convert("{}");
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->get("cache_hit")->as_bool(), true);
    EXPECT_EQ(again->get("citeproc_cache_hit")->as_bool(), false);
    EXPECT_EQ(*again->get("output")->as_string(), html);
    EXPECT_EQ(f.state->worker.child->pid(), pid);
}

TEST(ServiceWithEngine, ARemoteCitationStyleIsKeptLocallyAndUsedWhenItsServerIsGone) {
    DORVEL_REQUIRE_ENGINE();
    ServiceFixture f(true);
    assets::testing::AssetServer server(f.dir / "served", f.dir / "served.log");
    fs::copy_file(kResources / "pandoc/csl/elsevier-vancouver.csl", f.dir / "served/vancouver.csl");
    const std::string url = server.url("/files/vancouver.csl");
    f.write("refs.bib", "@book{knuth,\n  author = {Knuth, Donald},\n  title = {The Art},\n  year = {1968}\n}\n");
    const std::string manuscript =
        "---\ntitle: Remote\nbibliography: refs.bib\ncsl: " + url + "\n---\n\nAs shown [@knuth].\n";
    f.write("manuscript.md", manuscript);
    f.start();
    std::vector<std::string> warnings;
    f.state->resolver.remote.warn = [&](const std::string& line) { warnings.push_back(line); };

    auto first = f.convert("{}");
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_NE(first->get("output")->as_string()->find("Knuth"), std::string::npos);
    const fs::path entry = f.work_dir() / "remote" / core::sha256_hex(url);
    EXPECT_TRUE(fs::is_regular_file(entry / "vancouver.csl"));
    EXPECT_TRUE(fs::is_regular_file(entry / "metadata.json"));

    // The server stops and the revalidation time passes: the next
    // conversion keeps the local copy and warns.
    server.stop();
    auto record = core::read_json(dorvel::testing::read_file(entry / "metadata.json"));
    record->as_object()->insert("checked_at", MetadataValue(platform::unix_time_now() - 301));
    dorvel::testing::write_file(entry / "metadata.json", core::write_json(*record));
    MetadataValue edited = MetadataValue::object();
    edited.as_object()->insert("text", MetadataValue(manuscript + "\nOne more word.\n"));
    auto second = handle_convert_request(*f.state, edited);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE(second->get("output")->as_string()->find("One more word."), std::string::npos);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("[WARN] Remote validation failed; using cached csl: " + url + ": "))
        << warnings[0];
}

}  // namespace
}  // namespace dorvel::service
