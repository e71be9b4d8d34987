#include "dorvel/core/embedded_runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/runtime_archive.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/testing/scoped_env.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(EmbeddedRuntime, DigestIsTheSha256OfTheEmbeddedBytes) {
    const EmbeddedRuntime& runtime = embedded_runtime();
    EXPECT_THAT(std::string(runtime.digest), ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(sha256_hex(runtime.archive), runtime.digest);
}

TEST(EmbeddedRuntime, PackingTheSourcesAgainGivesTheEmbeddedBytes) {
    std::vector<fs::path> roots;
    for (const std::string& root : platform::split_path_list(DORVEL_RUNTIME_ROOTS)) {
        if (roots.empty() || fs::exists(root)) roots.emplace_back(root);
    }
    auto files = collect_archive_files(roots);
    ASSERT_TRUE(files.ok()) << files.error().display();
    auto packed = pack_archive(std::move(*files));
    ASSERT_TRUE(packed.ok());
    const auto& embedded = embedded_runtime().archive;
    EXPECT_TRUE(packed->size() == embedded.size() &&
                std::equal(embedded.begin(), embedded.end(), reinterpret_cast<const std::uint8_t*>(packed->data())))
        << "rebuild: the embedded archive is out of date";
}

TEST(EmbeddedRuntime, FirstLocateInstallsACompleteRuntime) {
    TempDir tmp;
    auto located = locate_resource_root(platform::Environment{{"DORVEL_HOME", (tmp / "home").string()}});
    ASSERT_TRUE(located.ok()) << located.error().display();
    const fs::path installed = tmp / "home" / "runtime" / std::string(embedded_runtime().digest);
    EXPECT_EQ(located->root, installed);
    EXPECT_TRUE(runtime_dir_complete(installed));
    EXPECT_EQ(located->template_dir, installed / "template");
}

}  // namespace
}  // namespace dorvel::core
