#include "dorvel/cli/commands.hpp"

#include <type_traits>

namespace dorvel::cli {

Error command_not_available(std::string_view name) {
    return Error("The " + std::string(name) + " command is not available yet");
}

Status run_command(CliCommand command) {
    return std::visit(
        [](auto&& args) -> Status {
            using T = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<T, InitArgs>) return run_init(std::move(args));
            else if constexpr (std::is_same_v<T, SetupArgs>) return run_setup_command(std::move(args));
            else if constexpr (std::is_same_v<T, BuildArgs>) return run_build_command(std::move(args));
            else if constexpr (std::is_same_v<T, ConvertArgs>) return run_convert(std::move(args));
            else if constexpr (std::is_same_v<T, ReplyArgs>) return run_build_reply(std::move(args));
            else if constexpr (std::is_same_v<T, CleanArgs>) return run_clean(std::move(args));
            else if constexpr (std::is_same_v<T, VerboseArgs>) return run_doctor(std::move(args));
            else if constexpr (std::is_same_v<T, ServerArgs>) return run_server(std::move(args));
            else if constexpr (std::is_same_v<T, DecodeArgs>) return run_decode_docx(std::move(args));
            else if constexpr (std::is_same_v<T, PdfArgs>) return run_pdf_extract(std::move(args));
            else return run_update(std::move(args));
        },
        std::move(command));
}

}  // namespace dorvel::cli
