#include "dorvel/core/embedded_runtime.hpp"

#include <cstdint>

extern "C" {
extern const std::uint8_t dorvel_runtime_archive_begin[];
extern const std::uint8_t dorvel_runtime_archive_end[];
extern const char dorvel_runtime_digest_text[];
}

namespace dorvel::core {

const EmbeddedRuntime& embedded_runtime() {
    static const EmbeddedRuntime runtime{
        std::span<const std::uint8_t>(
            dorvel_runtime_archive_begin,
            static_cast<std::size_t>(dorvel_runtime_archive_end - dorvel_runtime_archive_begin)),
        std::string_view(dorvel_runtime_digest_text)};
    return runtime;
}

Result<RuntimeResources> locate_resource_root(const platform::Environment& env) {
    return locate_resource_root(embedded_runtime(), env);
}

}  // namespace dorvel::core
