// Any input must parse to a tree or fail with a message: no crash, no
// sanitizer report, no run past the time limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dorvel/math/parser/parser.hpp"
#include "../mtef/utf8.hpp"

namespace {

using namespace dorvel::math;

// Windows-1252 for Latin-1 letters and a two-byte code for CJK, "?" for the
// rest, so that both kinds of code-page result are reached.
class FuzzEncoder : public TexSourceEncoder {
public:
    dorvel::Result<std::string> encode_tex_source(std::string_view text) const override {
        std::string out;
        for (char32_t c : utf8::decode(text)) {
            if (c < 0x80) out.push_back(static_cast<char>(c));
            else if (c >= 0xA0 && c <= 0xFF) out.push_back(static_cast<char>(c));
            else if (c >= 0x4E00 && c <= 0x9FFF)
                out += {static_cast<char>(0x81 + (c >> 8) % 0x7E), static_cast<char>(c & 0xFF)};
            else out += "?";
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzEncoder encoder;
    std::string_view latex(reinterpret_cast<const char*>(data), size);
    auto result = parse_equation(latex, encoder);
    if (result.ok()) {
        std::string printed = print_expr(*result);
        (void)contains_raw_tex(*result);
        // A finished tree is normalised: normalising again changes nothing.
        if (normalize_expr(*result) != *result) __builtin_trap();
        (void)printed;
    } else if (result.error().message().empty()) {
        __builtin_trap();
    }
    return 0;
}
