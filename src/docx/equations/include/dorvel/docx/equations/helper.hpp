// The MathType OLE helper: a program of the runtime that drives an installed
// MathType. It runs once per equation with its input and output files in a
// temporary directory; what binds is what is passed to it and read back.
// The helper exists only where MathType is installed and registered; where
// it is missing, the methods that need it fall back or fail per equation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dorvel/core/runtime.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/docx/equations/artifacts.hpp"
#include "dorvel/docx/equations/context.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/process.hpp"

namespace dorvel::docx::equations {

inline constexpr std::string_view kHelperRelativePath = "mathtype/ole_helper/bin/Release/net48/MathTypeOleHelper.exe";
inline constexpr std::string_view kPreferencesTemplatePath = "mathtype/Times+Symbol 12.eqp";
// Bytes of each output stream kept for messages.
inline constexpr std::size_t kHelperOutputCap = 65536;

// root/relative, else root/src/manuvex/relative: the first regular file.
std::optional<std::filesystem::path> find_mathtype_helper(const std::filesystem::path& resource_root,
                                                          std::string_view relative);

// Whether the helper is there and the registry knows Equation.DSMT4's class
// ("reg.exe query HKCR\Equation.DSMT4\CLSID /ve" ends with 0). Never fails.
bool is_mathtype_registered(const std::filesystem::path& resource_root);

// For the methods that need MathType (native-sdk, set-data, both): "MathType
// SDK requires Windows, Equation.DSMT4 registration, and the installed
// MathType helper" when it is not registered.
Status check_mathtype_available(const core::RuntimeResources& resources, const core::StyleSettings& settings);

// Runs the helper on the payload ("set-data") or on MTEF ("sdk-xform-ole")
// and reads its object, preview and metadata back (not validated here).
Result<MathTypeArtifacts> run_mathtype_helper(const EquationConversionContext& context, std::uint64_t number,
                                              std::string_view payload,
                                              std::optional<std::span<const std::uint8_t>> mtef,
                                              const std::optional<std::filesystem::path>& preferences);

// The helper's console bytes as text: UTF-8 as it is; else by byte-order
// mark UTF-8, UTF-16LE or UTF-16BE, without one GB18030; bytes malformed in
// the chosen encoding come back as UTF-8 with replacement characters.
std::string decode_helper_output(std::string_view bytes);

// "exit code: N", in hexadecimal ("exit code: 0xc0000005") when the code has
// its highest bit set; "signal: N" for a helper ended by a signal.
std::string helper_exit_text(const platform::ExitStatus& status);

}  // namespace dorvel::docx::equations
