#include "dorvel/error.hpp"

#include <gtest/gtest.h>

namespace dorvel {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return Error("value must be positive");
    return v;
}

Result<int> doubled(int v) {
    DORVEL_TRY(x, parse_positive(v));
    return x * 2;
}

TEST(Error, DisplayJoinsCausesOutermostFirst) {
    Error inner("No such file or directory");
    Error e = Error("Cannot read style.yml").caused_by(inner);
    EXPECT_EQ(e.display(), "Cannot read style.yml: No such file or directory");
    Error outer = std::move(e).context("Build failed");
    EXPECT_EQ(outer.message(), "Build failed");
    ASSERT_EQ(outer.causes().size(), 2u);
    EXPECT_EQ(outer.display(), "Build failed: Cannot read style.yml: No such file or directory");
}

TEST(Error, TryPropagatesAndContextWraps) {
    EXPECT_EQ(*doubled(4), 8);
    auto r = doubled(-1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "value must be positive");
    auto wrapped = std::move(r).context("outer");
    EXPECT_EQ(wrapped.error().display(), "outer: value must be positive");
    Status s = Error("x");
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(ok_status().ok());
}

}  // namespace
}  // namespace dorvel
