#include "dorvel/cli/commands.hpp"
#include "dorvel/pdf/pdf_extract.hpp"

#include <cstdio>

namespace dorvel::cli {

// Everything is read before anything is printed, so a failure on any page
// leaves standard output empty.
Status run_pdf_extract(PdfArgs args) {
    DORVEL_TRY(document, pdf::read_pdf_text(args.input));
    const std::string json = pdf::pdf_extraction_json(document);
    if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
        return Error("Could not write the PDF text to standard output");
    }
    return {};
}

}  // namespace dorvel::cli
