#include "dorvel/cli/commands.hpp"
#include "dorvel/cli/console.hpp"
#include "dorvel/docx/equations/decode.hpp"
#include "dorvel/platform/environment.hpp"

#include <cstdio>

namespace dorvel::cli {

// The whole map is decoded before anything is printed, so a document that
// cannot be read leaves standard output empty.
Status run_decode_docx(DecodeArgs args) {
    const docx::equations::DecodeReading reading{
        .warn = [](std::string_view line) { print_line(stderr, line); },
        .code_page = math::source_code_page(platform::Environment::of_process())};
    DORVEL_TRY(map, docx::equations::decode_docx_equations(args.documents, reading));
    const std::string json = docx::equations::equation_map_json(map);
    if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
        return Error("Could not write the equation map to standard output");
    }
    return {};
}

}  // namespace dorvel::cli
