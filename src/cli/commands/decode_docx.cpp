#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_decode_docx(DecodeArgs) { return command_not_available("__decode_docx"); }

}  // namespace dorvel::cli
