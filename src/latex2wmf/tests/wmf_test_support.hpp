// Helpers shared by the metafile tests: building expected bytes from
// 16-bit words, reading values back, and the libwmf read-back check.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dorvel/latex2wmf/wmf.hpp"

namespace dorvel::wmf::testing {

// Little-endian bytes of a sequence of 16-bit words.
Bytes words(std::initializer_list<std::uint16_t> w);
void append_words(Bytes& out, std::initializer_list<std::uint16_t> w);

std::uint16_t u16_at(const Bytes& b, std::size_t at);
std::uint32_t u32_at(const Bytes& b, std::size_t at);

// The records after the two headers: (function, parameters) in order.
struct Record {
    std::uint16_t function = 0;
    std::vector<std::uint16_t> params;
};
std::vector<Record> records_of(const Bytes& wmf);

// Converts the metafile with libwmf's wmf2svg; fails unless it reads the file
// without an error and writes an SVG.
::testing::AssertionResult reads_back_with_wmf2svg(const Bytes& wmf);

}  // namespace dorvel::wmf::testing
