#include "dorvel/assets/remote_assets.hpp"

#include <gtest/gtest.h>

#include "asset_server.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::assets {
namespace {

using core::MetadataValue;
using dorvel::testing::read_file;
using dorvel::testing::TempDir;
using dorvel::testing::write_file;
using testing::AssetServer;

constexpr std::string_view kStyle =
    R"(<?xml version="1.0" encoding="utf-8"?><style xmlns="http://purl.org/net/xbiblio/csl" version="1.0"><info/></style>)";

// A folder of the shared server, a cache directory and a fetcher whose
// warnings are collected.
struct RemoteFixture {
    TempDir dir;
    AssetServer& server = AssetServer::shared();
    std::string folder = dir.path().filename().string();
    std::filesystem::path served = server.root() / folder;
    RemoteAssetFetcher fetcher =
        new_remote_asset_fetcher({.remote_dir = dir / "remote", .now = platform::unix_time_now});
    std::vector<std::string> warnings;

    RemoteFixture() {
        std::filesystem::create_directories(served);
        fetcher.warn = [this](const std::string& line) { warnings.push_back(line); };
    }
    std::string url(const std::string& name) const { return server.url(files(name)); }
    std::string files(const std::string& name) const { return "/files/" + folder + "/" + name; }
    std::vector<std::string> requests() const { return server.requests(files("")); }
    std::filesystem::path entry(const std::string& url) const { return dir / "remote" / core::sha256_hex(url); }
    MetadataValue record(const std::string& url) const {
        return core::read_json(read_file(entry(url) / "metadata.json")).value_or(MetadataValue());
    }
    // Moves the last validation `age` seconds into the past.
    void age_record(const std::string& url, double age) const {
        MetadataValue r = record(url);
        r.as_object()->insert("checked_at", MetadataValue(platform::unix_time_now() - age));
        write_file(entry(url) / "metadata.json", core::write_json(r));
    }
};

// The fetcher dates its validations by the clock it is given, never the
// process's: a copy is fresh for 300 seconds of that clock, however long the
// test itself takes.
TEST(RemoteAssets, ValidationsAreDatedByTheGivenClock) {
    RemoteFixture f;
    double now = 1'000'000'000.0;
    f.fetcher.now = [&now] { return now; };
    write_file(f.served / "apa.csl", std::string(kStyle));
    const std::string url = f.url("apa.csl");
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "csl"));
    EXPECT_EQ(*f.record(url).get("checked_at")->as_f64(), now);

    const struct {
        const char* name;
        double later;
        std::size_t requests;
    } rows[] = {
        {"a moment later: fresh", 0.5, 1},
        {"just inside the window: fresh", kRemoteFreshSeconds - 1, 1},
        {"at the window's end: revalidated", kRemoteFreshSeconds, 2},
    };
    const double validated = now;
    for (const auto& row : rows) {
        now = validated + row.later;
        ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "csl")) << row.name;
        EXPECT_EQ(f.requests().size(), row.requests) << row.name;
    }
    EXPECT_EQ(*f.record(url).get("checked_at")->as_f64(), validated + kRemoteFreshSeconds);
}

TEST(RemoteAssetNames, DefaultFileNames) {
    struct Row {
        const char* url;
        const char* name;
    };
    const Row rows[] = {
        {"https://example.org/styles/apa", "apa"},
        {"https://example.org/styles/apa.csl?version=2", "apa.csl"},
        {"https://example.org/styles/", "citation-asset"},
        {"https://example.org/styles/?format=csl", "citation-asset"},
        {"https://example.org/a?next=/b/c.csl", "a"},
        // Names that would leave the entry directory are never used.
        {"https://example.org/a/..", "citation-asset"},
        {"https://example.org/a/.", "citation-asset"},
        {"https://example.org/a\\..\\x", "citation-asset"},
    };
    for (const Row& row : rows) EXPECT_EQ(remote_default_file_name(row.url), row.name) << row.url;
}

TEST(RemoteAssetNames, LoopbackAuthorities) {
    struct Row {
        const char* url;
        bool loopback;
    };
    const Row rows[] = {
        {"http://localhost/a.csl", true},
        {"http://localhost:8080/a.csl", true},
        {"http://127.0.0.1:3030/x", true},
        {"http://[::1]/x", true},
        {"http://[::1]:8080/x", true},
        {"http://LOCALHOST/x", false},
        {"http://localhost.example.org/x", false},
        {"https://example.org/x", false},
        {"localhost/no-scheme", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_loopback_url(row.url), row.loopback) << row.url;
}

TEST(RemoteAssets, StyleNamesByKind) {
    RemoteFixture f;
    struct Row {
        const char* served;
        const char* kind;
        const char* stored;
    };
    const Row rows[] = {
        {"apa", "csl", "apa.csl"},
        {"apa.xml", "--csl", "apa.xml"},
        {"apa.CSL", "citation-style", "apa.CSL.csl"},
        {"abbrev", "citation-abbreviations", "abbrev.json"},
    };
    for (const Row& row : rows) {
        write_file(f.served / row.served,
                   std::string(row.kind) == "citation-abbreviations" ? "{}" : std::string(kStyle));
        const std::string url = f.url(row.served);
        auto path = fetch_remote_citation_asset(f.fetcher, url, row.kind);
        ASSERT_TRUE(path) << path.error().display();
        EXPECT_EQ(*path, f.entry(url) / row.stored) << row.served;
        EXPECT_EQ(read_file(*path), read_file(f.served / row.served));
    }
}

TEST(RemoteAssets, FreshCopiesAreServedAndDueOnesRevalidatedWithValidators) {
    RemoteFixture f;
    write_file(f.served / "apa.csl", std::string(kStyle));
    const std::string url = f.url("apa.csl");

    auto first = fetch_remote_citation_asset(f.fetcher, url, "csl");
    ASSERT_TRUE(first) << first.error().display();
    MetadataValue record = f.record(url);
    ASSERT_TRUE(record.is_object());
    std::vector<std::string> keys;
    for (const auto& [k, v] : *record.as_object()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"url", "filename", "checked_at", "etag", "last_modified", "resolved_url"}));
    EXPECT_EQ(*record.get("filename")->as_string(), "apa.csl");
    EXPECT_EQ(*record.get("resolved_url")->as_string(), url);
    ASSERT_TRUE(record.get("etag")->as_string());

    // Within the freshness window: no request at all.
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "csl"));
    ASSERT_EQ(f.requests().size(), 1u);
    EXPECT_NE(f.requests()[0].find("\t-\t-\tpandoc/3.12"), std::string::npos) << f.requests()[0];

    // Exactly 300 seconds later the copy is due: a conditional request, 304,
    // and only the record's time moves.
    f.age_record(url, kRemoteFreshSeconds);
    const double before = platform::unix_time_now();
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "csl"));
    auto requests = f.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find(*record.get("etag")->as_string()), std::string::npos) << requests[1];
    EXPECT_NE(requests[1].find(*record.get("last_modified")->as_string()), std::string::npos) << requests[1];
    EXPECT_GE(*f.record(url).get("checked_at")->as_f64(), before);
    EXPECT_TRUE(f.warnings.empty());

    // A changed body on the server replaces the copy and its validators.
    const std::string changed(
        std::string(kStyle).replace(kStyle.find("<info/>"), 7, "<info><title>New</title></info>"));
    write_file(f.served / "apa.csl", changed);
    f.age_record(url, 1000);
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "csl"));
    EXPECT_EQ(read_file(*first), changed);
    EXPECT_NE(*f.record(url).get("etag")->as_string(), *record.get("etag")->as_string());

    // A validation time in the future is due at once.
    f.age_record(url, -1000);
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "csl"));
    EXPECT_EQ(f.requests().size(), 4u);
}

TEST(RemoteAssets, AServerThatWentAwayLeavesTheCopyInUseWithOneWarning) {
    RemoteFixture f;
    AssetServer own(f.dir / "own", f.dir / "own.log");  // this one goes away
    write_file(f.dir / "own/apa.csl", std::string(kStyle));
    const std::string url = own.url("/files/apa.csl");
    auto copy = fetch_remote_citation_asset(f.fetcher, url, "--csl");
    ASSERT_TRUE(copy) << copy.error().display();
    own.stop();
    f.age_record(url, 400);

    const double before = platform::unix_time_now();
    auto used = fetch_remote_citation_asset(f.fetcher, url, "--csl");
    ASSERT_TRUE(used) << used.error().display();
    EXPECT_EQ(*used, *copy);
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_TRUE(f.warnings[0].starts_with("[WARN] Remote validation failed; using cached csl: " + url + ": "))
        << f.warnings[0];
    // The next attempt is due 30 seconds later; until then the copy counts as fresh.
    const double checked = *f.record(url).get("checked_at")->as_f64();
    EXPECT_GE(checked, before - kRemoteRetryBackdate);
    EXPECT_LE(checked, platform::unix_time_now() - kRemoteRetryBackdate);
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "--csl"));
    EXPECT_EQ(f.warnings.size(), 1u);
    f.age_record(url, 301);
    ASSERT_TRUE(fetch_remote_citation_asset(f.fetcher, url, "--csl"));
    EXPECT_EQ(f.warnings.size(), 2u);
}

TEST(RemoteAssets, FailuresWithoutACopyNameKindUrlAndReasonAndWriteNothing) {
    RemoteFixture f;
    write_file(f.served / "not-a-style.csl", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
    write_file(f.served / "broken.csl", "<style");
    write_file(f.served / "bad.json", "{nope");
    struct Row {
        const char* name;
        std::string url;
        const char* kind;
        std::string reason;  // the expected text after "Could not cache remote {kind}: {url}: "
    };
    const std::string big = f.server.url("/sized/" + std::to_string(kRemoteBodyLimit + 1));
    const std::string not_style = f.url("not-a-style.csl");
    const Row rows[] = {
        {"404", f.url("absent.csl"), "csl", "The requested URL returned error: 404"},
        {"other root", not_style, "csl", "Remote CSL is not a CSL style: " + not_style},
        {"not XML", f.url("broken.csl"), "csl", ""},
        {"abbreviations not JSON", f.url("bad.json"), "citation-abbreviations", ""},
        {"one byte over 32 MiB", big, "bibliography", "Remote citation asset exceeds 32 MiB: " + big},
        {"redirect to file:", f.server.url("/redirect?to=file:///etc/hostname"), "csl", ""},
        {"unsupported scheme", "ftp://127.0.0.1/x.csl", "csl", ""},
    };
    for (const Row& row : rows) {
        auto got = fetch_remote_citation_asset(f.fetcher, row.url, row.kind);
        ASSERT_FALSE(got) << row.name;
        std::string kind = row.kind;
        const std::string prefix = "Could not cache remote " + kind + ": " + row.url + ": ";
        EXPECT_TRUE(got.error().message().starts_with(prefix)) << row.name << ": " << got.error().display();
        if (!row.reason.empty()) {
            EXPECT_EQ(got.error().message(), prefix + row.reason) << row.name;
        }
        EXPECT_TRUE(got.error().causes().empty()) << row.name;
        EXPECT_FALSE(std::filesystem::exists(f.entry(row.url))) << row.name;
    }
    EXPECT_TRUE(f.warnings.empty());
}

TEST(RemoteAssets, BodyOfExactly32MiBIsKept) {
    RemoteFixture f;
    const std::string url = f.server.url("/sized/" + std::to_string(kRemoteBodyLimit));
    auto path = fetch_remote_citation_asset(f.fetcher, url, "other");
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(std::filesystem::file_size(*path), kRemoteBodyLimit);
}

TEST(RemoteAssets, BibliographyExtensionComesFromTheContentType) {
    RemoteFixture f;
    write_file(f.served / "refs", "[]");
    write_file(f.served / "refs.type", "application/json; charset=utf-8");
    write_file(f.served / "plain", "@book{x}");
    struct Row {
        const char* served;
        const char* stored;
    };
    for (const Row& row : {Row{"refs", "refs.json"}, Row{"plain", "plain.bib"}}) {
        const std::string url = f.url(row.served);
        auto path = fetch_remote_citation_asset(f.fetcher, url, "bibliography");
        ASSERT_TRUE(path) << path.error().display();
        EXPECT_EQ(*path, f.entry(url) / row.stored);
        EXPECT_EQ(*f.record(url).get("filename")->as_string(), row.stored);
        // The record's name finds the same file again, without a request.
        const std::size_t requests = f.requests().size();
        EXPECT_EQ(fetch_remote_citation_asset(f.fetcher, url, "bibliography").value_or(fs::path()), *path);
        EXPECT_EQ(f.requests().size(), requests);
    }
}

TEST(RemoteAssets, RedirectsAreFollowedAndTheFinalUrlRecorded) {
    RemoteFixture f;
    write_file(f.served / "apa.csl", std::string(kStyle));
    const std::string target = f.url("apa.csl");
    const std::string url = f.server.url("/redirect?to=" + target);
    auto path = fetch_remote_citation_asset(f.fetcher, url, "csl");
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(path->filename(), "redirect.csl");
    EXPECT_EQ(*f.record(url).get("resolved_url")->as_string(), target);
}

TEST(RemoteAssets, ARecordedFileNameThatLeavesTheEntryIsIgnored) {
    RemoteFixture f;
    write_file(f.served / "apa.csl", std::string(kStyle));
    const std::string url = f.url("apa.csl");
    MetadataValue forged = MetadataValue::object();
    forged.as_object()->insert("url", MetadataValue(url));
    forged.as_object()->insert("filename", MetadataValue(".."));
    write_file(f.entry(url) / "metadata.json", core::write_json(forged));
    auto path = fetch_remote_citation_asset(f.fetcher, url, "bibliography");
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, f.entry(url) / "apa.csl");
}

// The proxy of the environment carries every remote request as the tools'
// downloads do: NO_PROXY does not exempt a host, and the proxy's password
// reaches no message. Nothing listens on the discard port, so the request
// fails at the proxy (a host the client tried to reach directly would fail
// to resolve instead).
TEST(RemoteAssets, TheEnvironmentsProxyCarriesEveryHostAndKeepsItsPassword) {
    using dorvel::testing::ScopedEnv;
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        SCOPED_TRACE(name);
        // The exception stands in the snapshot and in the process, where the
        // client itself would find it.
        ScopedEnv exempt{name, "*"};
        RemoteFixture f;
        f.fetcher = new_remote_asset_fetcher(
            {.remote_dir = f.dir / "remote",
             .env = platform::Environment(
                 {{"ALL_PROXY", "http://user:p@ss@127.0.0.1:9"}, {"HTTP_PROXY", "http://127.0.0.1:1"}, {name, "*"}}),
             .warn = f.fetcher.warn,
             .now = platform::unix_time_now});
        auto path = fetch_remote_citation_asset(f.fetcher, "http://styles.invalid/apa.csl", "csl");
        ASSERT_FALSE(path);
        const std::string message = path.error().display();
        EXPECT_NE(message.find("(through the proxy http://user:****@127.0.0.1:9)"), std::string::npos) << message;
        EXPECT_EQ(message.find("p@ss"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace dorvel::assets
