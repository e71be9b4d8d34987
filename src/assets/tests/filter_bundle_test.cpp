#include "dorvel/assets/filter_bundle.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "dorvel/core/build_metadata.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/testing/files.hpp"
#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::assets {
namespace {

namespace fs = std::filesystem;
using dorvel::testing::read_file;
using dorvel::testing::TempDir;
using dorvel::testing::write_file;

fs::path runtime_filter(std::string_view name) {
    const fs::path filters = fs::path(DORVEL_SOURCE_DIR) / "resources/pandoc/filters";
    const bool shared =
        name == "normalize_chinese_numbering" || name == "merge_table_cells" || name == "paragraph_custom_styles";
    return filters / (shared ? "shared" : "html") / (std::string(name) + ".lua");
}

// A resolver whose resource set holds copies of the five runtime filters
// (and whatever else a test adds) in a folder of its own.
struct BundleFixture {
    TempDir dir;
    AssetResolver resolver;
    BundleFixture() {
        for (const AuditedFilter& filter : audited_html_filters()) {
            resolver.resources.insert(copy(filter.name, dir / "filters"));
        }
    }
    fs::path copy(std::string_view name, const fs::path& folder) const {
        fs::path target = folder / (std::string(name) + ".lua");
        write_file(target, read_file(runtime_filter(name)));
        return target;
    }
    Result<std::optional<FilterBundle>> write() const { return write_html_filter_bundle(resolver, dir / "work"); }
};

TEST(FilterBundle, AuditedDigestsAreThoseOfTheRuntimeFilters) {
    for (const AuditedFilter& filter : audited_html_filters()) {
        const std::string text = core::normalize_line_ends(read_file(runtime_filter(filter.name)));
        EXPECT_EQ(filter.digest, core::sha256_hex(text)) << filter.name;
    }
}

TEST(FilterBundle, WritesTheBundleOnceForFiveMatchingFilters) {
    BundleFixture f;
    auto bundle = f.write();
    ASSERT_TRUE(bundle) << bundle.error().display();
    ASSERT_TRUE(*bundle);
    EXPECT_EQ((*bundle)->bundle, f.dir / "work" / "dorvel-html-filter-bundle.lua");
    std::vector<std::string> literals;
    for (const AuditedFilter& filter : audited_html_filters()) {
        const fs::path path = f.dir / "filters" / (std::string(filter.name) + ".lua");
        EXPECT_EQ((*bundle)->filters[literals.size()], path);
        literals.push_back("\"" + path.string() + "\"");
    }
    const std::string text = read_file((*bundle)->bundle);
    EXPECT_EQ(text, filter_bundle_text(literals));
    EXPECT_TRUE(
        text.starts_with("-- Apply audited Dorvel HTML filters in order within one Lua state\n"
                         "local paths = {\"" +
                         (f.dir / "filters/normalize_chinese_numbering.lua").string() + "\", \""));
    EXPECT_TRUE(text.ends_with("end\nreturn {{Pandoc = apply_filters}}\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);

    // Unchanged filters: the same text, and the file is not written again.
    struct timespec old[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ::utimensat(AT_FDCWD, (*bundle)->bundle.c_str(), old, 0);
    ASSERT_TRUE(f.write());
    EXPECT_EQ(fs::last_write_time((*bundle)->bundle).time_since_epoch(),
              fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(1000)).time_since_epoch());
}

TEST(FilterBundle, LineEndsAndNamesDecideWhichFileCountsAndWhetherItMatches) {
    struct Row {
        const char* name;
        std::function<void(BundleFixture&)> change;
        bool bundled;
    };
    const fs::path merge = "merge_table_cells.lua";
    const Row rows[] = {
        {"LF and CR LF line ends alike",
         [&](BundleFixture& f) {
             // The runtime's copy has CR LF line ends; its LF twin matches too.
             std::string text = read_file(f.dir / "filters" / merge), lf;
             ASSERT_NE(text.find("\r\n"), std::string::npos);
             for (char c : text) {
                 if (c != '\r') lf += c;
             }
             write_file(f.dir / "filters" / merge, lf);
         },
         true},
        {"an extra trailing newline",
         [&](BundleFixture& f) { write_file(f.dir / "filters" / merge, read_file(f.dir / "filters" / merge) + "\n"); },
         false},
        {"one filter missing", [&](BundleFixture& f) { f.resolver.resources.erase(f.dir / "filters" / merge); }, false},
        {"the extension in capitals",
         [&](BundleFixture& f) {
             f.resolver.resources.erase(f.dir / "filters" / merge);
             fs::path upper = f.dir / "filters/merge_table_cells.LUA";
             write_file(upper, read_file(runtime_filter("merge_table_cells")));
             f.resolver.resources.insert(upper);
         },
         false},
        {"an edited copy first in path order",
         [&](BundleFixture& f) {
             fs::path early = f.dir / "a-project" / merge;
             write_file(early, "-- edited\n");
             f.resolver.resources.insert(early);
         },
         false},
        {"an exact copy first in path order",
         [&](BundleFixture& f) { f.resolver.resources.insert(f.copy("merge_table_cells", f.dir / "a-project")); },
         true},
        {"an empty resource set", [](BundleFixture& f) { f.resolver.resources.clear(); }, false},
    };
    for (const Row& row : rows) {
        BundleFixture f;
        row.change(f);
        auto bundle = f.write();
        ASSERT_TRUE(bundle) << row.name << ": " << bundle.error().display();
        EXPECT_EQ(bundle->has_value(), row.bundled) << row.name;
        EXPECT_EQ(fs::exists(f.dir / "work" / kFilterBundleName), row.bundled) << row.name;
    }
    BundleFixture first;
    first.resolver.resources.insert(first.copy("merge_table_cells", first.dir / "a-project"));
    EXPECT_EQ((*first.write())->filters[1], first.dir / "a-project" / merge);
}

TEST(FilterBundle, UnreadableOrNonUtf8FiltersAreErrors) {
    BundleFixture f;
    write_file(f.dir / "filters/merge_table_cells.lua", "\xff\xfe");
    auto bundle = f.write();
    ASSERT_FALSE(bundle);
    EXPECT_TRUE(bundle.error().message().starts_with("stream did not contain valid UTF-8")) << bundle.error().display();
}

TEST(FilterBundle, PathLiteralsAreValidLuaStrings) {
    struct Row {
        std::string path;
        std::string literal;
    };
    const Row rows[] = {
        {"/a/b.lua", "\"/a/b.lua\""},
        {"/a \"q\"/b.lua", "\"/a \\\"q\\\"/b.lua\""},
        {"/a\\b.lua", "\"/a\\\\b.lua\""},
        {"/t\tn\nr\rb\bf\f.lua", "\"/t\\tn\\nr\\rb\\bf\\f.lua\""},
        // \u escapes are not Lua; a byte escape of three digits cannot swallow the next digit.
        {std::string("/x\x01") + "9.lua", "\"/x\\0019.lua\""},
        {"/\x1f.lua", "\"/\\031.lua\""},
        {"/图/é.lua", "\"/图/é.lua\""},
    };
    for (const Row& row : rows) {
        auto literal = bundle_path_literal(row.path);
        ASSERT_TRUE(literal) << row.path;
        EXPECT_EQ(*literal, row.literal) << row.path;
    }
    auto bad = bundle_path_literal("/a\xff.lua");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace dorvel::assets
