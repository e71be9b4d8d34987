// Any byte string must be refused or read without crashing, quickly.
#include <cstddef>
#include <cstdint>

#include "dorvel/math/compound_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)dorvel::math::read_equation_native({data, size});
    return 0;
}
