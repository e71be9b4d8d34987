// The command-line parser of dorvel: a small table-driven parser (command
// definitions made of argument definitions), its parse result, its errors,
// and the dorvel command set declared on it.
//
// Parsing reads no file, setting or environment variable. Words are handled
// as bytes: path values may be any operating-system string, text values
// must be valid UTF-8.
#pragma once

#include "dorvel/cli/args.hpp"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dorvel::cli {

// How a value is checked while parsing.
enum class ValueParser {
    Path,    // any bytes
    Text,    // valid UTF-8
    Port,    // a whole number from 0 to 65535
    Target,  // a build target name (parse_build_target)
};

// One argument of a command. A definition without long and short names is
// positional; positionals are filled from the bare words in definition order.
struct ArgDef {
    std::string id;          // key of the value in the parse result
    std::string long_name;   // without the leading "--"
    char short_name = 0;     // 'o' for -o
    std::string value_name;  // OUTPUT; empty for switches
    bool is_switch = false;  // no value; present means true
    ValueParser parser = ValueParser::Path;
    std::optional<std::string> default_value;
    // Set for an option whose value may be left out: the value it stands for
    // when given bare (followed by nothing or by a word beginning with "-").
    std::optional<std::string> bare_value;
    bool required = false;
    bool multiple = false;       // a positional that takes every remaining word
    bool hidden = false;         // accepted, never shown in help
    std::string conflicts_with;  // id of an argument that may not be given too
    std::string help;            // one line shown beside the argument in help

    bool positional() const { return long_name.empty() && short_name == 0; }
};

struct CommandDef {
    std::string name;
    std::string description;             // empty: none
    std::optional<std::string> version;  // the root's version flags (-V, --version)
    bool hidden = false;                 // left out of the parent's help
    std::vector<ArgDef> args;
    std::vector<CommandDef> subcommands;

    const CommandDef* find_subcommand(std::string_view name) const;
};

// The values of one command's arguments by id, defaults filled in. Values
// are taken out by id; a taken id is gone.
class ArgMatches {
public:
    void add(const std::string& id, std::string value) { values_[id].push_back(std::move(value)); }
    bool contains(std::string_view id) const { return values_.find(id) != values_.end(); }
    // Removes and gives the values of `id`; nothing when it holds none.
    std::optional<std::vector<std::string>> take(std::string_view id);

private:
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

struct Matches {
    // Absent when the command line names no subcommand.
    std::optional<std::string> subcommand;
    ArgMatches sub_matches;
};

// Everything but a successful parse: a help or version request (printed on
// standard output, exit code 0) or a usage error (standard error, exit 2).
struct ParseError {
    enum class Kind { Help, Version, Usage };
    Kind kind = Kind::Usage;
    std::string text;  // the whole rendered output, ending with a line feed

    bool to_stdout() const { return kind != Kind::Usage; }
    int exit_code() const { return kind == Kind::Usage ? 2 : 0; }
};

template <class T>
using ParseResult = std::variant<T, ParseError>;

// Parses `args` (the program path first, then the words) against the root
// definition. The program name shown in usage, help and errors is always
// the root's name.
ParseResult<Matches> parse_command_line(const CommandDef& root, std::span<const std::string> args);

// The help text of the root (no path) or of one subcommand.
std::string render_help(const CommandDef& root, const CommandDef* subcommand = nullptr);
// A usage error of `command` ("error: " + message, the usage line, the hint).
ParseError usage_error(const CommandDef& root, const CommandDef* subcommand, std::string_view message);

// --- the dorvel command set -------------------------------------------------

inline constexpr std::string_view kProgramVersion = "0.9.9";

// The complete definition: root settings and the eleven subcommands.
CommandDef cli_root_command();
// Appends the eleven subcommands to `root`, sets the user commands'
// descriptions and hides the internal ones.
CommandDef build_cli_command(CommandDef root);

CommandDef define_verbose_args(CommandDef command);
CommandDef define_init_args(CommandDef command);
CommandDef define_setup_args(CommandDef command);
CommandDef define_build_args(CommandDef command);
CommandDef define_convert_args(CommandDef command);
CommandDef define_reply_args(CommandDef command);
CommandDef define_clean_args(CommandDef command);
CommandDef define_server_args(CommandDef command);
CommandDef define_decode_args(CommandDef command);
CommandDef define_pdf_args(CommandDef command);

// True for the eleven subcommand names, compared exactly.
bool is_known_subcommand(std::string_view name);

// The build target of a value, or the invalid-value message that lists the
// possible values.
std::variant<BuildTarget, std::string> parse_build_target(std::string_view value);

// Turns the matched subcommand into its CliCommand, taking each value out
// of the matches by id. The parser always fills every switch and default,
// so a missing value here is an internal inconsistency, reported like a
// parse error against `root`.
ParseResult<CliCommand> parse_subcommand(Matches matches, const CommandDef& root);

// parse_command_line then parse_subcommand: the parsed command, nothing for
// a command line without a subcommand, or the parse error to print.
ParseResult<std::optional<CliCommand>> parse_cli(std::span<const std::string> args);

}  // namespace dorvel::cli
