/*
 * Finds the word for a CliCommand by the index of the alternative it holds, so the table must keep
 * the variant's order.
 */
#include "dorvel/cli/args.hpp"

#include <array>

namespace dorvel::cli {

namespace {
constexpr std::array<std::string_view, std::variant_size_v<CliCommand>> kCommandNames = {
    "init",   "setup",    "build",         "convert",       "build-reply", "clean",
    "doctor", "__server", "__decode_docx", "__pdf_extract", "__update"};
}  // namespace

std::span<const std::string_view> subcommand_names() { return kCommandNames; }

std::string_view command_name(const CliCommand& command) { return kCommandNames[command.index()]; }

// Indices 0 to 6 run from init to doctor; __server is 7.
bool is_user_command(const CliCommand& command) { return command.index() < 7; }

}  // namespace dorvel::cli
