// A project directory with its resolver, for the walk and resolution tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dorvel/assets/asset_resolver.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::assets::testing {

namespace fs = std::filesystem;
using core::MetadataValue;

inline MetadataValue json(std::string_view text) { return core::read_json(text).value_or(MetadataValue()); }

struct ResolverFixture {
    dorvel::testing::TempDir dir;
    fs::path project = dir / "project";
    fs::path home = dir / "home";
    dorvel::testing::ScopedEnv home_env{"HOME", home.string()};
    AssetResolver resolver;
    std::vector<std::string> warnings;

    explicit ResolverFixture(std::vector<std::string> args = {}) {
        fs::create_directories(project);
        fs::create_directories(home);
        resolver =
            new_asset_resolver(project, {}, std::move(args),
                               {.remote_dir = dir / "remote",
                                .env = platform::Environment({{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}),
                                .warn = [this](const std::string& line) { warnings.push_back(line); },
                                .now = platform::unix_time_now});
    }
    fs::path write(const std::string& relative, std::string_view text) const {
        return dir.write(fs::path("project") / relative, text);
    }
    // One resolution; the test fails on an error.
    std::string resolve(const MetadataValue& metadata, std::string_view text = "",
                        const std::vector<fs::path>& styles = {}) {
        auto digest = resolve_html_assets(resolver, metadata, project / "manuscript.md", text, styles);
        if (!digest) ADD_FAILURE() << digest.error().display();
        return digest.value_or("");
    }
    bool has(const fs::path& path) const { return resolver.resources.contains(path); }
};

}  // namespace dorvel::assets::testing
