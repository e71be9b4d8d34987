#include "test_servers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/json.hpp"

namespace dorvel::tools::testing {

std::filesystem::path test_dir() { return DORVEL_TOOLS_TEST_DIR; }

TestServer::TestServer(const std::string& mode, const std::vector<std::string>& extra) {
    platform::Command command;
    command.program = "python3";
    command.args = {(test_dir() / "test_servers.py").string(), mode};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.in = platform::Stdio::pipe();
    command.out = platform::Stdio::pipe();
    auto child = platform::Child::spawn(command);
    if (!child) {
        ADD_FAILURE() << "cannot start test server: " << child.error().display();
        return;
    }
    child_ = std::move(*child);
    stdin_ = child_.take_stdin();
    platform::UniqueFd out = child_.take_stdout();
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("PORT ", 0) != 0) {
        ADD_FAILURE() << "test server said: " << line;
        return;
    }
    port_ = std::atoi(line.c_str() + 5);
}

void run_or_fail(const std::filesystem::path& program, const std::vector<std::string>& args) {
    platform::Command command;
    command.program = program;
    command.args = args;
    auto out = platform::run_captured(command);
    ASSERT_TRUE(out.ok()) << out.error().display();
    ASSERT_TRUE(out->status.success()) << program << ": " << out->err << out->out;
}

ReleaseServer::ReleaseServer()
    : server_("files", {"--root", (dir_.dir.path() / "root").string(), "--log", (dir_.dir.path() / "log").string()}) {
    std::filesystem::create_directories(dir_.dir.path() / "root");
}

std::string ReleaseServer::base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

std::string ReleaseServer::serve(const std::string& path, const std::string& bytes) const {
    write_file(dir_.dir.path() / "root" / path.substr(1), bytes);
    return base_url() + path;
}

void ReleaseServer::release(const std::string& repository, const std::string& selector, const std::string& json) const {
    serve("/repos/" + repository + "/releases/" + selector, json);
}

std::vector<std::string> ReleaseServer::requests() const {
    std::vector<std::string> lines;
    const std::string log = read_file(dir_.dir.path() / "log");
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string release_json(const std::string& tag, const std::vector<AssetEntry>& assets) {
    std::string json = "{";
    if (!tag.empty()) {
        json += "\"tag_name\":";
        core::append_json_string(json, tag);
        json += ",";
    }
    json += "\"assets\":[";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (i) json += ",";
        json += "{\"name\":";
        core::append_json_string(json, assets[i].name);
        json += ",\"browser_download_url\":";
        core::append_json_string(json, assets[i].url);
        if (assets[i].digest) {
            json += ",\"digest\":";
            core::append_json_string(json, *assets[i].digest);
        }
        json += "}";
    }
    return json + "]}";
}

std::string sha256_digest(const std::string& bytes) { return "sha256:" + core::sha256_hex(bytes); }

std::string archive_bytes(const std::string& kind, const std::string& entries_json) {
    dorvel::testing::TempDir dir;
    const auto out = dir.path() / ("archive." + kind);
    run_or_fail("python3", {(test_dir() / "make_archive.py").string(), kind, out.string(), entries_json});
    return read_file(out);
}

namespace {

std::string script_entry(const std::string& name, const std::string& version_line) {
    std::string script = "#!/bin/sh\necho '" + version_line + "'\n";
    std::string json = "{\"name\":";
    core::append_json_string(json, name);
    json += ",\"data\":";
    core::append_json_string(json, script);
    return json + ",\"mode\":493}";
}

}  // namespace

std::string pandoc_archive(const std::string& version, const std::string& version_line) {
    const std::string top = "pandoc-" + version;
    return archive_bytes("tar.gz", "[" + script_entry(top + "/bin/pandoc", version_line) + ",{\"name\":\"" + top +
                                       "/bin/pandoc-lua\",\"type\":\"symlink\",\"target\":\"pandoc\"},"
                                       "{\"name\":\"" +
                                       top + "/share/man/man1/pandoc.1.gz\",\"data\":\"man\"}]");
}

std::string crossref_archive(const std::string& version_line) {
    return archive_bytes("tar.xz", "[" + script_entry("pandoc-crossref", version_line) +
                                       ",{\"name\":\"pandoc-crossref.1\",\"data\":\"man\"}]");
}

}  // namespace dorvel::tools::testing
