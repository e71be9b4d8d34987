/*
 * Drives conversion requests through the service and checks what the caller, the worker and the
 * service state see of them. A fixture writes a manuscript and starts the service; requests then
 * go through the fixture's convert or straight into handle_convert_request. The tests read back
 * the reply, the requests the worker received, and the counters and caches in ServiceState. That
 * state carries over from one request to the next, so the order of calls within a test decides
 * which later ones are cache hits. The last test exercises the HTML cache functions directly,
 * without converting anything.
 */
#include <gtest/gtest.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/service/convert_request.hpp"
#include "dorvel/service/service_identity.hpp"
#include "service_fixture.hpp"

namespace dorvel::service {
namespace {

using core::MetadataValue;
using testing::json;
using testing::keys;
using testing::ServiceFixture;

constexpr std::string_view kManuscript = "---\ntitle: Paper\n---\n\n# Intro\n\nSome prose.\n";

// Starts the service over a project that already holds manuscript.md. A request that names no path
// uses that file, which makes "{}" a complete request.
struct Converting : ServiceFixture {
    Converting() {
        write("manuscript.md", kManuscript);
        start();
    }
    // A failed conversion marks the test as failed but does not stop it; the caller then goes on
    // with a default-constructed MetadataValue.
    MetadataValue ok(std::string_view request) {
        auto converted = convert(request);
        EXPECT_TRUE(converted) << converted.error().display();
        return converted.value_or(MetadataValue());
    }
    std::string metrics() const { return core::write_json(service_metrics_json(*state)); }
};

TEST(ConvertRequest, RequestErrors) {
    Converting f;
    struct Row {
        const char* request;
        std::string message;
    };
    // The absent.md row shows that a relative path is resolved against the project, since the
    // message carries the joined path. The last row supplies its text, so no file is needed, and
    // still fails because a path ending in a slash names no file.
    const Row rows[] = {
        {"[]", "Request must be a JSON object"},
        {R"({"path":1})", "Source path must be a string"},
        {R"({"text":false})", "Source text must be a string"},
        {R"({"mode":null})", "Conversion mode must be a string"},
        {R"({"mode":"Exact"})", "Unknown conversion mode: Exact"},
        {R"({"path":"absent.md"})", "Markdown file not found: " + (f.project / "absent.md").string()},
        {R"({"path":"absent/","text":"x"})", "Source path has no filename"},
    };
    for (const Row& row : rows) {
        auto got = f.convert(row.request);
        ASSERT_FALSE(got) << row.request;
        EXPECT_EQ(got.error().message(), row.message) << row.request;
    }
    // These requests fail before the worker is asked, and they leave the request counter alone.
    EXPECT_TRUE(f.worker_requests().empty());
    EXPECT_EQ(f.state->requests, 0u);
}

TEST(ConvertRequest, ARepeatedConversionIsAnHtmlCacheHitThatNeverReachesTheWorker) {
    Converting f;
    MetadataValue first = f.ok("{}");
    EXPECT_EQ(keys(&first),
              (std::vector<std::string>{"path", "output", "cache_hit", "citeproc_cache_hit", "mode", "timings"}));
    EXPECT_EQ(*first.get("path")->as_string(), "manuscript.md");
    EXPECT_EQ(*first.get("mode")->as_string(), "exact");
    EXPECT_EQ(first.get("cache_hit")->as_bool(), false);
    EXPECT_TRUE(first.get("output")->as_string()->starts_with("<!DOCTYPE html>"));
    EXPECT_NE(first.get("output")->as_string()->find("converted 1"), std::string::npos);
    // Stage times come first, then the times of single filters under a filter_ prefix. The lists
    // are compared in order, so moving a key fails the test too.
    EXPECT_EQ(keys(first.get("timings")), (std::vector<std::string>{"asset_cache", "worker", "postprocess", "total",
                                                                    "filter_b.lua", "filter_citeproc"}));
    EXPECT_EQ(*first.get("timings")->get("filter_citeproc")->as_f64(), 1.5);

    // What the worker was sent: the body without its front matter, the
    // prepared metadata file, the audited filters as one bundle.
    auto sent = f.worker_requests();
    ASSERT_EQ(sent.size(), 1u);
    MetadataValue request = json(sent[0]);
    // The input field is a path to a file, not the text itself. The blank line after the closing
    // front matter fence stays in the body.
    EXPECT_EQ(dorvel::testing::read_file(*request.get("input")->as_string()), "\n# Intro\n\nSome prose.\n");
    // A bare 64-character fingerprint belongs to resources that can be cached; uncacheable ones
    // get a counter appended after these characters.
    EXPECT_EQ(request.get("assetFingerprint")->as_string()->size(), 64u);
    EXPECT_TRUE(fs::is_regular_file(*request.get("metadataFile")->as_string()));
    EXPECT_EQ(*request.get("luaBundle")->as_string(),
              (f.state->instance_dir.path() / "dorvel-html-filter-bundle.lua").string());
    EXPECT_EQ(request.get("luaBundlePaths")->as_array()->size(), 5u);
    EXPECT_EQ(request.get("resourcePaths")->as_array()->front(), MetadataValue(f.project.string()));
    // The key is left out altogether, not sent as false.
    EXPECT_FALSE(request.get("remoteResources"));

    // The same text again, also with CR LF line ends and a byte-order mark:
    // answered from the HTML cache, the worker untouched.
    MetadataValue second = f.ok("{}");
    EXPECT_EQ(second.get("cache_hit")->as_bool(), true);
    // A page from the HTML cache involves no citation processing, so no citation hit is reported
    // for it.
    EXPECT_EQ(second.get("citeproc_cache_hit")->as_bool(), false);
    EXPECT_EQ(*second.get("output")->as_string(), *first.get("output")->as_string());
    EXPECT_EQ(keys(second.get("timings")), (std::vector<std::string>{"asset_cache", "total"}));
    // The three bytes are the UTF-8 byte-order mark. This prefix and the line ends are the whole
    // difference from kManuscript, so a hit shows that neither affects the cache key.
    std::string crlf = "\xEF\xBB\xBF";
    for (char c : kManuscript) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    MetadataValue text_request = MetadataValue::object();
    text_request.as_object()->insert("text", MetadataValue(crlf));
    auto third = handle_convert_request(*f.state, text_request);
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(third->get("cache_hit")->as_bool(), true);
    EXPECT_EQ(f.worker_requests().size(), 1u);
    // There is still one entry after three requests. Just the start of the JSON is compared
    // because the byte count depends on the page produced.
    EXPECT_TRUE(f.metrics().starts_with(R"({"html_entries":1,"html_bytes":)")) << f.metrics();
    // One conversion and two hits make three requests.
    EXPECT_EQ(f.state->requests, 3u);
    EXPECT_EQ(f.state->html_hits, 2u);

    // A one-word edit goes to the worker, which keeps its citation results.
    MetadataValue edited = f.ok(R"({"text":"---\ntitle: Paper\n---\n\n# Intro\n\nSome more prose.\n"})");
    // The body differs, so the page is converted again. The front matter is unchanged, which is
    // why the prepared assets below still number one.
    EXPECT_EQ(edited.get("cache_hit")->as_bool(), false);
    EXPECT_EQ(edited.get("citeproc_cache_hit")->as_bool(), true);
    EXPECT_EQ(f.state->citeproc_hits, 1u);
    EXPECT_EQ(f.state->prepared_cache.size(), 1u) << "prose edits keep the prepared assets";
}

// The post-processing's warnings go back with the conversion, also when the
// page comes from the HTML cache, instead of into the service's own log.
TEST(ConvertRequest, PostprocessingWarningsAreTheConversionsMessages) {
    Converting f;
    const std::vector<std::string> warning{
        "[WARN] Ignoring invalid cell margin on unnamed table: expected a non-negative value with cm, mm, in, or pt"};
    // The first call converts and the second is a cache hit. Both must leave the same list, so the
    // warnings have to be kept along with the page.
    f.ok(R"({"text":"BAD_MARGIN\n"})");
    EXPECT_EQ(f.state->last_messages, warning);
    MetadataValue again = f.ok(R"({"text":"BAD_MARGIN\n"})");
    EXPECT_EQ(again.get("cache_hit")->as_bool(), true);
    EXPECT_EQ(f.state->last_messages, warning);
    // A conversion without warnings clears the list: messages are replaced by each of these
    // requests, not accumulated.
    f.ok("{}");
    EXPECT_TRUE(f.state->last_messages.empty());
}

TEST(ConvertRequest, PreviewModeAndSourcesThatDoNotExistYet) {
    Converting f;
    // The directory exists, the file does not yet.
    f.write("sub/other.md", "x\n");
    // The text comes with the request, so the file need not exist. Its directory still matters,
    // because it becomes the first resource path sent to the worker.
    MetadataValue preview = f.ok(R"({"path":"sub/new.md","text":"# New\n","mode":"preview"})");
    EXPECT_EQ(*preview.get("path")->as_string(), "sub/new.md") << "the path as given";
    EXPECT_EQ(*preview.get("mode")->as_string(), "preview");
    MetadataValue sent = json(f.worker_requests().back());
    EXPECT_EQ(*sent.get("mode")->as_string(), "preview");
    EXPECT_EQ(sent.get("resourcePaths")->as_array()->front(), MetadataValue((f.project / "sub").string()));
}

TEST(ConvertRequest, UncacheableResourcesGiveEveryRequestAFingerprintOfItsOwn) {
    Converting f;
    f.write("style.css", ".q::before { content: \"\\201C\"; }\n");
    f.write("manuscript.md", "---\ntitle: Paper\ncss: style.css\n---\n\nText.\n");
    f.ok("{}");
    f.ok("{}");
    auto sent = f.worker_requests();
    ASSERT_EQ(sent.size(), 2u);
    const std::string a = *json(sent[0]).get("assetFingerprint")->as_string();
    const std::string b = *json(sent[1]).get("assetFingerprint")->as_string();
    // Positions 0 to 63 hold the digest and position 64 the dash, so the first 65 characters agree
    // while the tails run -1, -2. Identical requests thus get different fingerprints, and no page
    // is stored.
    EXPECT_EQ(a.substr(0, 65), b.substr(0, 65));
    EXPECT_EQ(a.substr(64), "-1");
    EXPECT_EQ(b.substr(64), "-2");
    EXPECT_TRUE(f.state->html_cache.empty());
    EXPECT_EQ(f.state->html_hits, 0u);
}

TEST(ConvertRequest, StyleFileEditsChangeTheAssetKey) {
    Converting f;
    // The asset key goes from no style file to style file and back. The third request finds both
    // the assets and the page of the first, so the worker sees two requests, not three.
    f.ok("{}");
    f.write("style.yml", "docxFontSize: 13\n");  // did not exist before
    f.ok("{}");
    EXPECT_EQ(f.state->prepared_cache.size(), 2u);
    fs::remove(f.project / "style.yml");
    f.ok("{}");
    EXPECT_EQ(f.state->prepared_cache.size(), 2u) << "back to the first key";
    EXPECT_EQ(f.state->html_hits, 1u);
    EXPECT_EQ(f.worker_requests().size(), 2u);

    // The seventeenth distinct key empties the cache before it is stored.
    for (int i = 0; i < 15; ++i) f.ok(R"({"text":"---\ntitle: T)" + std::to_string(i) + R"(\n---\nx\n"})");
    EXPECT_EQ(f.state->prepared_cache.size(), 1u);
}

// The service has no terminal of its own: what it tells of a style file
// goes to the log of the host that started it, never to a stream it picks.
TEST(ConvertRequest, StyleFileNoticesGoToTheHostsLog) {
    Converting f;
    f.write("style.yml", "noSuchSetting: 1\n");
    ::testing::internal::CaptureStderr();
    f.ok("{}");
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string notice = "[WARN] Deprecated flat Pandoc metadata in " + (f.project / "style.yml").string() +
                               " (style.yml): noSuchSetting. Move these keys under pandocMetadata.";
    EXPECT_EQ(f.log.lines(), std::vector<std::string>{notice});
    // Other output on stderr is allowed; just this notice must be absent from it.
    EXPECT_EQ(printed.find(notice), std::string::npos) << printed;
}

TEST(HtmlCache, LeastRecentlyUsedEvictionAndTheSizeBound) {
    Converting f;
    ServiceState& s = *f.state;
    // Fills the cache to its limit of eight entries with pages of 5 bytes. A lookup counts as a
    // use, so once k1 has been fetched, k2 is the oldest when k9 arrives.
    for (int i = 1; i <= 8; ++i) keep_cached_html(s, "k" + std::to_string(i), "html" + std::to_string(i));
    ASSERT_NE(find_cached_html(s, "k1"), nullptr);  // k1 becomes the most recently used
    keep_cached_html(s, "k9", "html9");
    EXPECT_EQ(s.html_cache.size(), 8u);
    EXPECT_EQ(find_cached_html(s, "k2"), nullptr) << "the least recently used went";
    ASSERT_NE(find_cached_html(s, "k1"), nullptr);
    // The total counts page bytes without the keys: eight pages of 5 bytes make 40.
    EXPECT_EQ(s.html_bytes, 8u * 5);

    // The size bound is inclusive. A page that fills it leaves no room for the 40 bytes already
    // held, so all eight older entries go.
    keep_cached_html(s, "big", std::string(kHtmlCacheBytes, 'x'));
    EXPECT_EQ(s.html_cache.size(), 1u) << "exactly 32 MiB is kept and evicts the rest";
    EXPECT_EQ(s.html_bytes, kHtmlCacheBytes);
    // One byte over the bound is refused without evicting anything, so the page already held
    // survives.
    keep_cached_html(s, "bigger", std::string(kHtmlCacheBytes + 1, 'x'));
    EXPECT_EQ(find_cached_html(s, "bigger"), nullptr);
    EXPECT_NE(find_cached_html(s, "big"), nullptr);
}

}  // namespace
}  // namespace dorvel::service
