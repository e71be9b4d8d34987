// The record reader over arbitrary bytes: no crash, bounded depth and memory.
#include <cstddef>
#include <cstdint>

#include "dorvel/math/mtef_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dorvel::math::MtefReader reader({data, size});
    (void)dorvel::math::read_records(reader, 0);
    return 0;
}
