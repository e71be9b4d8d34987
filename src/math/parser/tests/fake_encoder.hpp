// Code pages for tests: a few windows-1252 and GBK pairs, "?" for the rest
// (one per UTF-16 unit, as the Windows conversion gives), and an encoder
// that always fails.
#pragma once

#include <map>
#include <string>

#include "dorvel/math/tex_source_encoder.hpp"
#include "../mtef/utf8.hpp"

namespace dorvel::math::testing {

class FakeEncoder : public TexSourceEncoder {
public:
    explicit FakeEncoder(std::map<char32_t, std::string> table) : table_(std::move(table)) {}
    Result<std::string> encode_tex_source(std::string_view text) const override {
        std::string out;
        for (char32_t c : utf8::decode(text)) {
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else if (auto it = table_.find(c); it != table_.end()) {
                out += it->second;
            } else {
                out += c > 0xFFFF ? "??" : "?";
            }
        }
        return out;
    }

private:
    std::map<char32_t, std::string> table_;
};

inline const FakeEncoder& windows_1252() {
    static const FakeEncoder e({{0xE9, "\xE9"}, {0xA7, "\xA7"}, {0x20AC, "\x80"}, {0xFC, "\xFC"}});
    return e;
}

inline const FakeEncoder& gbk() {
    static const FakeEncoder e(
        {{0x4E2D, "\xD6\xD0"}, {0x6587, "\xCE\xC4"}, {0x3001, "\xA1\xA2"}, {0x4E02, "\x81\x40"}});
    return e;
}

class FailingEncoder : public TexSourceEncoder {
public:
    Result<std::string> encode_tex_source(std::string_view) const override {
        return Error("unsupported MATHTYPE_SOURCE_ENCODING value latin9; expected utf-8, gbk, or windows-1252");
    }
};

}  // namespace dorvel::math::testing
