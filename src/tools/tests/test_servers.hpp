// Local servers and helpers for the managed-tools tests: each server is a
// Python process that exits when its standard input closes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/platform/process.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::tools::testing {

// A temporary directory made before the members that use it.
struct TempDirHolder {
    dorvel::testing::TempDir dir{"dorvel-releases-"};
};

class TestServer {
public:
    // mode: "http", "connect-proxy" or "socks5-proxy"; extra: more arguments.
    TestServer(const std::string& mode, const std::vector<std::string>& extra = {});
    int port() const { return port_; }

private:
    platform::Child child_;
    platform::UniqueFd stdin_;
    int port_ = 0;
};

// A stand-in for the release host: release documents and assets served from
// a private directory, every request path logged.
class ReleaseServer {
public:
    ReleaseServer();
    // The value of DORVEL_RELEASES_URL that points at it.
    std::string base_url() const;
    // Serves `bytes` at `path` ("/assets/x.tar.gz"); returns its URL.
    std::string serve(const std::string& path, const std::string& bytes) const;
    // Serves a release document at /repos/{repository}/releases/{selector}.
    void release(const std::string& repository, const std::string& selector, const std::string& json) const;
    // The paths asked for so far, in order.
    std::vector<std::string> requests() const;

private:
    TempDirHolder dir_;
    TestServer server_;
};

// One asset of a release document.
struct AssetEntry {
    std::string name;
    std::string url;
    std::optional<std::string> digest;  // left out of the document when absent
};

// A release document: "tag_name" (left out when empty) and the assets.
std::string release_json(const std::string& tag, const std::vector<AssetEntry>& assets);

// "sha256:" and the digest of the bytes.
std::string sha256_digest(const std::string& bytes);

// The bytes of an archive built by make_archive.py ("zip", "tar.gz" or
// "tar.xz") from its JSON list of entries.
std::string archive_bytes(const std::string& kind, const std::string& entries_json);

// Release archives laid out as the projects publish them for Linux, holding
// a script that answers "--version" with `version_line`.
std::string pandoc_archive(const std::string& version, const std::string& version_line);
std::string crossref_archive(const std::string& version_line);

// The shared fixtures, under the names these tests use.
using dorvel::testing::read_file;
using dorvel::testing::ScopedEnv;
using dorvel::testing::TempDir;
using dorvel::testing::write_file;
using dorvel::testing::write_script;

// Runs a command to its end and fails the test when it does not exit 0.
void run_or_fail(const std::filesystem::path& program, const std::vector<std::string>& args);

std::filesystem::path test_dir();

}  // namespace dorvel::tools::testing
