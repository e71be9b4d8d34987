// The dorvel program as a user meets it: exit codes, the streams each
// message goes to, help and version, and the update notice's silence where
// it must stay silent.
#include "sandbox.hpp"

#include <gmock/gmock.h>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace dorvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // exact standard output, or its start when `out_prefix`
    bool out_prefix;
    std::vector<std::string> err_fragments;  // each must appear; none means standard error is empty
};

void check(const Sandbox& box, const Case& c) {
    SCOPED_TRACE(c.name);
    auto r = box.run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.out_prefix) {
        EXPECT_THAT(r.out, StartsWith(c.out));
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    if (c.err_fragments.empty()) {
        EXPECT_EQ(r.err, "");
    }
    for (const auto& f : c.err_fragments) EXPECT_THAT(r.err, HasSubstr(f));
}

TEST(Cli, EntryOutcomes) {
    Sandbox box;
    const Case cases[] = {
        {"no_arguments_hint", {}, 1, "Use `dorvel --help` to see available commands.\n", false, {}},
        {"version", {"--version"}, 0, "dorvel 0.9.9\n", false, {}},
        {"short_version", {"-V"}, 0, "dorvel 0.9.9\n", false, {}},
        {"root_help", {"--help"}, 0, "Dorvel command-line interface.\n\nUsage: dorvel [COMMAND]\n", true, {}},
        {"build_help", {"build", "--help"}, 0, "Build a manuscript target\n", true, {}},
        {"hidden_help", {"__server", "-h"}, 0, "Private console-free HTTP child configuration\n", true, {}},
        {"help_word", {"help"}, 2, "", false, {"unrecognized subcommand 'help'"}},
        {"init_version", {"init", "--version"}, 2, "", false, {"unexpected argument '--version'"}},
        {"upper_case_target",
         {"build", "DOCX"},
         2,
         "",
         false,
         {"'DOCX'", "[possible values: docx, latex, html, json]"}},
        {"mathtype_conflict",
         {"build", "--mathtype", "false", "--no-mathtype"},
         2,
         "",
         false,
         {"--mathtype", "--no-mathtype", "cannot be used with"}},
        {"port_out_of_range", {"build", "--server-port", "65536"}, 2, "", false, {"--server-port", "65536"}},
        {"reply_needs_file", {"build-reply"}, 2, "", false, {"<MARKDOWN>"}},
        {"option_rule_fails_the_command",
         {"build", "latex", "--no-mathtype", "--lang", "en"},
         1,
         "",
         false,
         {"[ERROR] --mathtype/--no-mathtype is only supported by the docx target.\n"}},
        {"start_server_rule",
         {"build", "docx", "--start-server"},
         1,
         "",
         false,
         {"[ERROR] --start-server is only supported by the html target.\n"}},
        {"both_manuscripts",
         {"build", "docx", "a.md", "--manuscript", "a.md"},
         1,
         "",
         false,
         {"[ERROR] Specify the markdown file either positionally or with --manuscript, not both.\n"}},
        {"update_succeeds_silently", {"__update"}, 0, "", false, {}},
    };
    for (const auto& c : cases) check(box, c);
}

TEST(Cli, UpdateNoticeStaysSilentWhereItMust) {
    Sandbox box;
    box.set_env("DORVEL_DISABLE_UPDATE_CHECK", std::nullopt);
    box.write("../update.json", R"({"latest_version":"9.0.0","checked_at":4102444800,"attempted_at":4102444800})");
    for (auto args : std::vector<std::vector<std::string>>{
             {"--version"}, {"--help"}, {"__update"}, {"doctor"}, {"build", "json", "--lang", "x"}}) {
        SCOPED_TRACE(args[0]);
        auto r = box.run(args);
        EXPECT_THAT(r.err, ::testing::Not(HasSubstr("[UPDATE]")));
    }
}

TEST(Cli, ProgramNameInMessagesIsAlwaysDorvel) {
    // Usage and errors name the program "dorvel" whatever the executable is called.
    Sandbox box;
    auto renamed = box.dir() / "renamed-tool";
    std::filesystem::copy_file(Sandbox::executable(), renamed);
    auto r = box.run({"clean", "--bogus"}, {.program = renamed});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("Usage: dorvel clean [OPTIONS]"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("renamed")));
}

}  // namespace
}  // namespace dorvel::e2e
