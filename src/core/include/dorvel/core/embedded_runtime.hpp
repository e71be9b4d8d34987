// The runtime archive built into this program (library dorvel_runtime, which
// the dorvel executable links; everything else takes RuntimeResources or an
// EmbeddedRuntime as an argument).
#pragma once

#include <filesystem>

#include "dorvel/core/runtime.hpp"

namespace dorvel::core {

// The archive and its digest, fixed when the program was built.
const EmbeddedRuntime& embedded_runtime();

// install_embedded_runtime and locate_resource_root for the built-in archive.
Result<std::filesystem::path> install_embedded_runtime();
Result<RuntimeResources> locate_resource_root();

}  // namespace dorvel::core
