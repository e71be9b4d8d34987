// One handler per command, each in its own file under commands/. A handler
// owns its record, prints its own progress lines and returns its error
// unprinted; run_command picks the handler by the command's alternative.
#pragma once

#include "dorvel/cli/args.hpp"
#include "dorvel/error.hpp"

#include <string_view>

namespace dorvel::cli {

Status run_init(InitArgs args);
Status run_setup_command(SetupArgs args);
// `init --setup`: the tools made available as `setup` does, never forced.
Status run_init_setup();
Status run_build_command(BuildArgs args);
Status run_convert(ConvertArgs args);
Status run_build_reply(ReplyArgs args);
Status run_clean(CleanArgs args);
Status run_doctor(VerboseArgs args);
Status run_server(ServerArgs args);
Status run_decode_docx(DecodeArgs args);
Status run_pdf_extract(PdfArgs args);
Status run_update(UpdateArgs args);

// The error of a command whose handler is not built yet:
// "The {name} command is not available yet".
Error command_not_available(std::string_view name);

// Runs the command's handler; its error comes back unchanged.
Status run_command(CliCommand command);

}  // namespace dorvel::cli
