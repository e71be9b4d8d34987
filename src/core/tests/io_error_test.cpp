#include "dorvel/core/io_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dorvel::core {
namespace {

// A full disk as the engine's programs word it, deep in their own messages,
// becomes one line naming the folder and the cause; other failures pass.
TEST(NoSpaceError, NamesTheFolderAndTheCauseInOneLine) {
    const std::vector<WrittenFolder> folders = {{"/nonexistent/tmp", "the temporary folder (TMPDIR)"},
                                                {"/nonexistent/out", "the output folder"}};
    const struct {
        const char* name;
        std::string failure;
        std::optional<std::string> message;
    } cases[] = {
        {"a Node.js stack",
         "Pandoc failed: node:fs:929\n  handleErrorFromBinding(ctx);\nError: ENOSPC: no space left on device, write\n"
         "    at Object.writeSync (node:fs:929:3)",
         "Cannot write into the temporary folder (TMPDIR) /nonexistent/tmp: no space left on the device; free some "
         "space there and build again"},
        {"a Lua traceback",
         "Pandoc failed: Error running filter crossref.lua:\n/x/crossref.lua:12: output.tex: No space left on device\n"
         "stack traceback:\n\t[C]: in ?",
         "Cannot write into the temporary folder (TMPDIR) /nonexistent/tmp: no space left on the device; free some "
         "space there and build again"},
        {"a quota", "write failed: Disk quota exceeded",
         "Cannot write into the temporary folder (TMPDIR) /nonexistent/tmp: the disk quota is used up; free some "
         "space there and build again"},
        {"another failure", "Permission denied at path \"/x\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mapped = no_space_error(Error(c.failure), folders);
        ASSERT_EQ(mapped.has_value(), c.message.has_value());
        if (mapped) {
            EXPECT_EQ(mapped->display(), *c.message);
        }
    }
    EXPECT_FALSE(no_space_error(Error("No space left on device"), {}).has_value());
}

}  // namespace
}  // namespace dorvel::core
