// The whole recovery over arbitrary MTEF bytes: no crash, and bounded time
// and memory (the reader's nesting limit bounds the recursion).
#include <cstddef>
#include <cstdint>

#include "dorvel/math/mtef.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)dorvel::math::mtef_to_latex({data, size});
    return 0;
}
