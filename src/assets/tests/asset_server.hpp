// The local server of the remote asset tests (asset_server.py), on the
// loopback interface: files served from a folder with validators, bodies of
// any size and redirects. It ends when the value goes, or by stop().
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dorvel/testing/script_server.hpp"

namespace dorvel::assets::testing {

class AssetServer {
public:
    AssetServer(const std::filesystem::path& root, const std::filesystem::path& log);

    // One server for the whole test program, serving a temporary folder of
    // its own: tests that do not stop their server share it, each in a
    // subfolder, since starting the interpreter is the slow part.
    static AssetServer& shared();
    const std::filesystem::path& root() const { return root_; }

    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    // The logged requests whose path starts with `prefix`, one line each:
    // path, If-None-Match, If-Modified-Since, User-Agent, tab-separated.
    std::vector<std::string> requests(const std::string& prefix = "") const;
    void stop() { server_.stop(); }

private:
    std::filesystem::path root_, log_;
    dorvel::testing::ScriptServer server_;
};

}  // namespace dorvel::assets::testing
