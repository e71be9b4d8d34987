// The code page in which a MathType object stores an equation's TeX source.
// The LaTeX parser asks it about single characters outside ASCII: whether the
// stored source can hold them, and as which bytes. The MTEF codec provides
// the real encoder (the active ANSI code page, or the one that
// MATHTYPE_SOURCE_ENCODING selects); tests use small fakes.
#pragma once

#include <string>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::math {

class TexSourceEncoder {
public:
    virtual ~TexSourceEncoder() = default;

    // The bytes of a UTF-8 text in the target encoding. A character that the
    // encoding cannot represent comes out as "?" bytes. Fails when the
    // encoding setting is invalid or the text is too large to convert; the
    // parser passes that message on as the error of the parse.
    virtual Result<std::string> encode_tex_source(std::string_view text) const = 0;
};

}  // namespace dorvel::math
