// The runtime archive built into this program (library dorvel_runtime, which
// the dorvel executable links; everything else takes RuntimeResources or an
// EmbeddedRuntime as an argument).
#pragma once

#include <filesystem>

#include "dorvel/core/runtime.hpp"

namespace dorvel::core {

// The archive and its digest, fixed when the program was built.
const EmbeddedRuntime& embedded_runtime();

// locate_resource_root for the built-in archive.
Result<RuntimeResources> locate_resource_root(const platform::Environment& env);

}  // namespace dorvel::core
