#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

namespace {

// The rules on option combinations, checked before anything is read, so a
// wrong combination fails the same way in any directory.
Status check_build_options(const BuildArgs& args) {
    if (args.markdown && args.manuscript)
        return Error("Specify the markdown file either positionally or with --manuscript, not both.");
    if (args.target != BuildTarget::Docx) {
        if (args.mathtype || args.no_mathtype)
            return Error("--mathtype/--no-mathtype is only supported by the docx target.");
        if (args.lang) return Error("--lang is only supported by the docx target.");
        if (args.reference_doc) return Error("--reference-doc is only supported by the docx target.");
    }
    if (args.target != BuildTarget::Html && args.start_server)
        return Error("--start-server is only supported by the html target.");
    return {};
}

}  // namespace

Status run_build_command(BuildArgs args) {
    DORVEL_TRY_STATUS(check_build_options(args));
    return command_not_available("build");
}

}  // namespace dorvel::cli
