#include <gtest/gtest.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/tools/download.hpp"
#include "dorvel/tools/http_agent.hpp"
#include "dorvel/tools/tool_settings.hpp"
#include "test_servers.hpp"

namespace dorvel::tools {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TestServer;

std::string url(int port, const std::string& path, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

// The settings of an environment that holds only `variables`.
ToolSettings settings_of(std::initializer_list<std::pair<const std::string, std::string>> variables) {
    return tool_settings(platform::Environment(variables));
}

// The client itself must not take a proxy from the process either: every
// variable it could read is cleared.
class HttpTest : public ::testing::Test {
protected:
    ScopedEnv a_{"HTTPS_PROXY", nullptr}, b_{"https_proxy", nullptr}, c_{"HTTP_PROXY", nullptr},
        d_{"http_proxy", nullptr}, e_{"ALL_PROXY", nullptr}, f_{"all_proxy", nullptr}, g_{"DORVEL_CA_BUNDLE", nullptr},
        h_{"NO_PROXY", nullptr}, i_{"no_proxy", nullptr};
};

TEST(Proxy, NormalizesAndValidatesProxyTexts) {
    EXPECT_EQ(normalize_proxy_url("h:1"), "http://h:1");
    EXPECT_EQ(normalize_proxy_url("socks5://h"), "socks5://h");
    const std::pair<const char*, const char*> good[] = {
        {"proxyhost:3128", "http://proxyhost:3128"},
        {"http://u:p@h:8", "http://u:p@h:8"},
        {"h:abc", "http://h:80"},
        {"socks://s", "socks5://s:1080"},
        {"socks4a://s:9", "socks4a://s:9"},
        {"[::1]:3128", "http://[::1]:3128"},
    };
    for (const auto& [text, want] : good) {
        auto r = client_proxy_url(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(*r, want);
    }
    for (const char* bad : {"https://h:1", "ftp://h", "HTTP://h", "http://"})
        EXPECT_FALSE(client_proxy_url(bad).ok()) << bad;
}

TEST(Addresses, LoopbackOnes) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},  {"127.1.2.3", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false}, {"0.0.0.0", false},  {"::", false}, {"::ffff:10.0.0.1", false},
        {"localhost", false}, {"[::1]", false},    {"", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(is_loopback_address(address), loopback) << address;
}

TEST(Proxy, ProxyServerValues) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"http=h1:80;https=h2:8443", "http://h2:8443"},
        {"ftp=f:21; http=h3:3128", "http://h3:3128"},
        {"socks=s:1080", std::nullopt},
        {"h4:8080", "http://h4:8080"},
        {"http://h5:8080", "http://h5:8080"},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(proxy_from_proxy_server_value(value), want) << value;
}

TEST_F(HttpTest, AgentChoosesProxyOnlyForHttps) {
    const ToolSettings settings = settings_of({{"HTTPS_PROXY", "proxyhost:3128/"}});
    auto plain = http_agent(settings, 60, "http://example.org/x");
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->proxy);
    auto secure = http_agent(settings, 60, "https://example.org/x");
    ASSERT_TRUE(secure.ok());
    EXPECT_EQ(secure->proxy, "http://proxyhost:3128");
    EXPECT_EQ(secure->connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(http_agent(settings, 2, "https://x")->connect_timeout, std::chrono::seconds(2));
    // An upper-case scheme is not https for the proxy choice.
    EXPECT_FALSE(http_agent(settings, 60, "HTTPS://example.org")->proxy);
}

TEST_F(HttpTest, EmptyVariableFallsThroughAndHttpsProxyIsRefused) {
    EXPECT_EQ(http_agent(settings_of({{"HTTPS_PROXY", ""}, {"https_proxy", "lower:1"}}), 60, "https://x")->proxy,
              "http://lower:1");
    auto r = http_agent(settings_of({{"HTTPS_PROXY", "https://h:1"}, {"https_proxy", "lower:1"}}), 60, "https://x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Invalid download proxy");
}

// What the settings take from the snapshot they are given, and only from
// it: a variable of the process itself changes nothing.
TEST_F(HttpTest, SettingsComeFromTheGivenEnvironment) {
    ScopedEnv process_proxy("HTTPS_PROXY", "process:1");
    ScopedEnv process_url("DORVEL_RELEASES_URL", "http://process.invalid");
    const ToolSettings none = settings_of({});
    EXPECT_EQ(none.https_proxy, std::nullopt);
    EXPECT_EQ(none.releases_url, "https://api.github.com");
    EXPECT_EQ(none.package_index_url, "https://pypi.org");
    EXPECT_EQ(none.ca_bundle, std::nullopt);
    EXPECT_EQ(none.version_probe_seconds, kVersionProbeSeconds);

    const ToolSettings set = settings_of({{"DORVEL_RELEASES_URL", "http://mirror/r"},
                                          {"DORVEL_PACKAGE_INDEX_URL", "http://mirror/p"},
                                          {"DORVEL_CA_BUNDLE", "/etc/extra.pem"},
                                          {"DORVEL_VERSION_PROBE_SECONDS", "40"}});
    EXPECT_EQ(set.releases_url, "http://mirror/r");
    EXPECT_EQ(set.package_index_url, "http://mirror/p");
    EXPECT_EQ(http_agent(set, 60, "http://x")->ca_bundle, "/etc/extra.pem");
    EXPECT_EQ(set.version_probe_seconds, 40u);
    // Empty texts leave the defaults.
    const ToolSettings empty = settings_of({{"DORVEL_RELEASES_URL", ""}, {"DORVEL_CA_BUNDLE", ""}});
    EXPECT_EQ(empty.releases_url, "https://api.github.com");
    EXPECT_EQ(empty.ca_bundle, std::nullopt);
}

TEST_F(HttpTest, FetchJsonAnswersAndFailures) {
    TestServer server("http");
    const ToolSettings settings;
    auto ok = fetch_json(settings, url(server.port(), "/json"), 5);
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    EXPECT_EQ(ok->get("info")->get("version")->to_json(), "\"1.2.0\"");
    EXPECT_EQ(*ok->get("user_agent")->as_string(), "dorvel");

    auto missing = fetch_json(settings, url(server.port(), "/missing"), 5);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Could not fetch release metadata from " + url(server.port(), "/missing"));

    auto not_json = fetch_json(settings, url(server.port(), "/not-json"), 5);
    ASSERT_FALSE(not_json.ok());
    EXPECT_EQ(not_json.error().message(), "Invalid release metadata JSON");

    EXPECT_TRUE(fetch_json(settings, url(server.port(), "/redirect/4"), 5).ok());   // five redirects
    EXPECT_FALSE(fetch_json(settings, url(server.port(), "/redirect/5"), 5).ok());  // six
    EXPECT_FALSE(fetch_json(settings, url(server.port(), "/to-file"), 5).ok());
}

struct Tls {
    TempDir dir;
    std::filesystem::path cert = dir.path() / "cert.pem";
    std::filesystem::path key = dir.path() / "key.pem";
    Tls() {
        testing::run_or_fail(
            "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", cert.string()});
    }
};

TEST_F(HttpTest, HttpsGoesThroughConnectAndSocksProxies) {
    Tls tls;
    TestServer server("http", {"--cert", tls.cert.string(), "--key", tls.key.string()});
    const std::string ca = tls.cert.string();
    std::string target = url(server.port(), "/json", "https");

    // Without the bundle the self-signed server is not trusted.
    EXPECT_FALSE(fetch_json(ToolSettings{}, target, 5).ok());
    EXPECT_TRUE(fetch_json(settings_of({{"DORVEL_CA_BUNDLE", ca}}), target, 5).ok());

    auto connect_log = tls.dir.path() / "connect.log";
    TestServer connect("connect-proxy", {"--log", connect_log.string()});
    {
        auto r = fetch_json(settings_of({{"DORVEL_CA_BUNDLE", ca},
                                         {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(connect.port())}}),
                            target, 5);
        ASSERT_TRUE(r.ok()) << r.error().display();
    }
    EXPECT_EQ(testing::read_file(connect_log), "CONNECT 127.0.0.1:" + std::to_string(server.port()) + "\n");

    auto socks_log = tls.dir.path() / "socks.log";
    TestServer socks("socks5-proxy", {"--log", socks_log.string()});
    {
        auto r = fetch_json(settings_of({{"DORVEL_CA_BUNDLE", ca},
                                         {"https_proxy", "socks5://127.0.0.1:" + std::to_string(socks.port())}}),
                            target, 5);
        ASSERT_TRUE(r.ok()) << r.error().display();
    }
    EXPECT_EQ(testing::read_file(socks_log), "SOCKS5 127.0.0.1:" + std::to_string(server.port()) + "\n");
}

// A proxy's password reaches the proxy whole (an "@" in it included) and
// never a message: a failure names the proxy with the password masked.
TEST_F(HttpTest, ProxyPasswordReachesTheProxyAndNoMessage) {
    EXPECT_EQ(masked_proxy_url("http://user:p@ss@127.0.0.1:9"), "http://user:****@127.0.0.1:9");
    EXPECT_EQ(masked_proxy_url("socks5://u:secret@h:1080"), "socks5://u:****@h:1080");
    EXPECT_EQ(masked_proxy_url("http://user@h:80"), "http://user@h:80");
    EXPECT_EQ(masked_proxy_url("http://h:80"), "http://h:80");

    // Nothing listens on the discard port: the request fails at the proxy.
    {
        auto r =
            fetch_json(settings_of({{"HTTPS_PROXY", "http://user:p@ss@127.0.0.1:9"}}), "https://127.0.0.1:1/json", 5);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display().find("p@ss"), std::string::npos) << r.error().display();
        EXPECT_NE(r.error().display().find("through the proxy http://user:****@127.0.0.1:9"), std::string::npos)
            << r.error().display();
    }

    Tls tls;
    TestServer server("http", {"--cert", tls.cert.string(), "--key", tls.key.string()});
    auto log = tls.dir.path() / "connect.log";
    TestServer connect("connect-proxy", {"--log", log.string()});
    auto r =
        fetch_json(settings_of({{"DORVEL_CA_BUNDLE", tls.cert.string()},
                                {"HTTPS_PROXY", "http://user:p%3Aw@ss@127.0.0.1:" + std::to_string(connect.port())}}),
                   url(server.port(), "/json", "https"), 5);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(testing::read_file(log), "CONNECT 127.0.0.1:" + std::to_string(server.port()) + "\nAUTH user:p:w@ss\n");
}

TEST_F(HttpTest, ProxyExceptionsOfTheEnvironmentAreIgnored) {
    // The proxy that discovery chose carries every https request, whatever
    // NO_PROXY or no_proxy would exempt.
    Tls tls;
    TestServer server("http", {"--cert", tls.cert.string(), "--key", tls.key.string()});
    auto log = tls.dir.path() / "connect.log";
    TestServer connect("connect-proxy", {"--log", log.string()});
    const ToolSettings settings = settings_of(
        {{"DORVEL_CA_BUNDLE", tls.cert.string()}, {"HTTPS_PROXY", "127.0.0.1:" + std::to_string(connect.port())}});
    // The exceptions are set in the process, where the client itself would
    // find them.
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        for (const char* value : {"127.0.0.1", "*"}) {
            SCOPED_TRACE(std::string(name) + "=" + value);
            ScopedEnv exempt(name, value);
            std::filesystem::remove(log);
            auto r = fetch_json(settings, url(server.port(), "/json", "https"), 5);
            ASSERT_TRUE(r.ok()) << r.error().display();
            EXPECT_EQ(testing::read_file(log), "CONNECT 127.0.0.1:" + std::to_string(server.port()) + "\n");
        }
    }
}

TEST_F(HttpTest, LengthThatIsNotANumberMeansNoLengthCheck) {
    TempDir dir;
    testing::ReleaseServer releases;
    const std::string body(300000, 'x');
    releases.serve("/asset.bin", body);
    auto dest = dir.path() / "asset.bin";
    const ToolSettings settings;
    auto r = download_release_asset(
        settings, {"asset.bin", releases.base_url() + "/badlength/asset.bin", "sha256:" + core::sha256_hex(body)}, dest,
        false);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(testing::read_file(dest), body);

    // The same for JSON, and a redirect loop still ends after five hops.
    releases.serve("/doc.json", R"({"tag_name":"3.12"})");
    auto doc = fetch_json(settings, releases.base_url() + "/badlength/doc.json", 5);
    ASSERT_TRUE(doc.ok()) << doc.error().display();
    auto loop = fetch_json(settings, releases.base_url() + "/loop", 5);
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().message(), "Could not fetch release metadata from " + releases.base_url() + "/loop");
    const auto requests = releases.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/loop"), 6);
}

// The bytes the test server serves at /asset.
std::string served_asset() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i)
        for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes + "tail";
}

bool has_part_file(const std::filesystem::path& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".part") return true;
    return false;
}

TEST_F(HttpTest, DownloadChecksDigestAndLeavesNothingOnFailure) {
    TestServer server("http");
    TempDir dir;
    auto dest = dir.path() / "downloads" / "tool.zip";
    std::string digest = "sha256:" + core::sha256_hex(served_asset());
    std::string upper = digest;
    for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));

    // The progress goes to the sink the caller gives, nowhere else.
    std::string progress;
    ToolSettings settings;
    settings.progress = [&](std::string_view text) { progress += text; };
    ::testing::internal::CaptureStderr();
    auto ok = download_release_asset(settings, {"tool.zip", url(server.port(), "/asset"), upper}, dest, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(ok.ok()) << ok.error().display();
    EXPECT_EQ(testing::read_file(dest), served_asset());
    EXPECT_TRUE(progress.ends_with("\r[TOOLS] Downloaded 1.0 MiB\n")) << progress;
    EXPECT_FALSE(has_part_file(dest.parent_path()));

    // A matching earlier download is reused without a request.
    EXPECT_TRUE(download_release_asset(settings, {"tool.zip", "http://127.0.0.1:1/gone", digest}, dest, false).ok());
    // Forced, the same address must be fetched and fails.
    EXPECT_FALSE(download_release_asset(settings, {"tool.zip", "http://127.0.0.1:1/gone", digest}, dest, true).ok());

    struct Failing {
        const char* path;
        std::optional<std::string> digest;
        std::string message;
    };
    std::string wrong = "sha256:" + std::string(64, '0');
    const Failing cases[] = {
        {"/asset", wrong, "Release archive checksum mismatch"},
        {"/asset", "sha256:" + std::string(63, 'a'), "Invalid release SHA-256 digest"},
        {"/short", std::nullopt, "Incomplete download: expected 100 bytes, received 10"},
        {"/empty", std::nullopt, "Download returned an empty response"},
        {"/missing", std::nullopt, "Could not download release asset"},
    };
    for (const auto& c : cases) {
        auto target = dir.path() / "fresh" / "asset.bin";
        auto r = download_release_asset(settings, {"asset.bin", url(server.port(), c.path), c.digest}, target, true);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error().message(), c.message) << c.path;
        EXPECT_FALSE(std::filesystem::exists(target)) << c.path;
        EXPECT_FALSE(has_part_file(target.parent_path())) << c.path;
    }
}

TEST(Digest, MalformedDigestsFailBeforeTheFileIsRead) {
    for (std::string d :
         {"sha256:" + std::string(63, 'a'), "sha256:" + std::string(65, 'a'), "sha256:" + std::string(63, 'a') + "g"}) {
        auto r = verify_release_digest("/nonexistent/file", d);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Invalid release SHA-256 digest");
    }
    EXPECT_TRUE(verify_release_digest("/nonexistent/file", std::nullopt).ok());
    EXPECT_TRUE(verify_release_digest("/nonexistent/file", std::string("md5:abc")).ok());
}

}  // namespace
}  // namespace dorvel::tools
