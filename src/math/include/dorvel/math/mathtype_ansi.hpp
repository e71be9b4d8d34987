// The code page of the TeX source stored in MathType objects. On Windows this
// is the active ANSI code page; here it is GBK when the locale (LC_ALL,
// LC_CTYPE, LANG) starts with "zh" and windows-1252 otherwise.
// MATHTYPE_SOURCE_ENCODING forces one of UTF-8, GBK or windows-1252. The
// choice is made once from the variables of the command (SourceCodePage)
// and handed to the encoder and the readers, so that one conversion never
// sees two code pages and a test or the service decides which it gets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dorvel/error.hpp"
#include "dorvel/math/tex_source_encoder.hpp"
#include "dorvel/platform/environment.hpp"

namespace dorvel::math {

enum class SourceEncoding : std::uint8_t { Utf8, Gbk, Windows1252 };

inline constexpr std::string_view kSourceEncodingVariable = "MATHTYPE_SOURCE_ENCODING";

// "UTF-8", "GBK" or "windows-1252".
std::string_view display_name(SourceEncoding encoding);

// The encoding MATHTYPE_SOURCE_ENCODING of `env` forces, none when it is
// unset, or the error for a value it does not accept.
Result<std::optional<SourceEncoding>> source_encoding_override(const platform::Environment& env);

// The platform's stand-in for the active ANSI code page of `env` (never
// UTF-8).
SourceEncoding active_code_page(const platform::Environment& env);

// The code page of one command's TeX sources. The default is what an
// environment without a locale or an override gives.
struct SourceCodePage {
    SourceEncoding active = SourceEncoding::Windows1252;
    std::optional<SourceEncoding> forced;
    // The error for an override value that is not accepted: every encoding
    // and decoding fails with it, as MathType's own conversion would.
    std::optional<Error> refused;

    // The forced encoding, none, or the refusal.
    Result<std::optional<SourceEncoding>> override() const;
    // The forced encoding, else the active code page; the refusal aside.
    SourceEncoding encoding() const { return forced ? *forced : active; }
};

SourceCodePage source_code_page(const platform::Environment& env);

// Encodes UTF-8 text into the source encoding. Characters the encoding lacks
// come back as "?" bytes (one per UTF-16 unit), never as an error; errors are
// only a bad MATHTYPE_SOURCE_ENCODING value or a size limit.
Result<std::string> encode_tex_source(std::string_view text, const SourceCodePage& code_page);

// The bytes of the TeX source that a MathType object stores. Characters the
// encoding holds are encoded; every other one is written so that reading the
// source back gives it again: as its TeX command ("\alpha") in math, and in
// TeX's own notation for a character code ("^^^^4e2d") inside text arguments
// or where no command exists. Errors as for encode_tex_source.
Result<std::string> encode_tex_source_record(std::string_view text, const SourceCodePage& code_page);

// The TeX source as read back: each "^^^^xxxx" and "^^^^^^xxxxxx" (lower-case
// hexadecimal) that encode_tex_source_record wrote becomes its character.
std::string decode_tex_source_escapes(std::string_view text);

// The length of the TeX source record's payload for encoded source bytes.
constexpr std::size_t tex_source_record_length(std::size_t encoded_size) {
    return std::string_view("TeX Input Language").size() + encoded_size + 2;
}

// The longest TeX source a record holds: its length is an MTEF unsigned
// integer (at most 65,535) and includes the translator name and two NULs.
inline constexpr std::size_t kMaxTexSourceBytes = 65535 - tex_source_record_length(0);

// The error for a source of `encoded_size` stored bytes beyond that limit:
// "formula is too long for a MathType object: its LaTeX takes {} bytes as
// stored, and an object holds at most 65515".
Error tex_source_too_long(std::size_t encoded_size);

// Refuses at once a formula whose TeX source cannot fit its MTEF record
// (tex_source_too_long). Checked before parsing, which would otherwise spend
// seconds and hundreds of megabytes on a formula the encoder must refuse.
Status check_tex_source_size(std::string_view latex, const SourceCodePage& code_page);

// The encoder the LaTeX parser asks about single characters.
class CodePageEncoder final : public TexSourceEncoder {
public:
    explicit CodePageEncoder(SourceCodePage code_page) : code_page_(std::move(code_page)) {}
    Result<std::string> encode_tex_source(std::string_view text) const override;

private:
    SourceCodePage code_page_;
};

// Strict decoders of the WHATWG Encoding Standard: none on malformed input.
std::optional<std::string> decode_strict(SourceEncoding encoding, std::span<const std::uint8_t> bytes);

// Decoding in the active code page `active`: malformed sequences become
// U+FFFD.
std::string decode_active_code_page(SourceEncoding active, std::span<const std::uint8_t> bytes);

}  // namespace dorvel::math
