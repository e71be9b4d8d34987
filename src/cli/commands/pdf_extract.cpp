#include "dorvel/cli/commands.hpp"

namespace dorvel::cli {

Status run_pdf_extract(PdfArgs) { return command_not_available("__pdf_extract"); }

}  // namespace dorvel::cli
