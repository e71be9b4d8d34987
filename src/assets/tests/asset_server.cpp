#include "asset_server.hpp"

#include <sstream>

#include "dorvel/testing/files.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::assets::testing {

namespace {
std::vector<std::string> server_command(const std::filesystem::path& root, const std::filesystem::path& log) {
    std::filesystem::create_directories(root);
    return {"python3",   std::string(DORVEL_ASSETS_TEST_DIR) + "/asset_server.py", "--root", root.string(), "--log",
            log.string()};
}
}  // namespace

AssetServer& AssetServer::shared() {
    static dorvel::testing::TempDir dir("dorvel-asset-server-");
    static AssetServer server(dir / "served", dir / "requests.log");
    return server;
}

AssetServer::AssetServer(const std::filesystem::path& root, const std::filesystem::path& log)
    : root_(root), log_(log), server_(server_command(root, log)) {}

std::string AssetServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
}

std::vector<std::string> AssetServer::requests(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream in(dorvel::testing::read_file(log_));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

}  // namespace dorvel::assets::testing
