// Every conversion attempt of one equation with one method goes through the
// per-equation cache. The equation's LaTeX becomes the conversion payload,
// the payload, the method and the inputs of the method's converter become a
// key, and the key's digest names an entry directory under the cache root.
// An entry is used only when its files match the digests of its manifest and
// the artifacts pass validation; otherwise the method's converter runs and
// its result is stored, the manifest last, so that a reader never trusts a
// half-written entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/docx/equations/artifacts.hpp"
#include "dorvel/docx/equations/context.hpp"
#include "dorvel/docx/equations/markers.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx::equations {

// The cache root below a project's state directory.
inline constexpr std::string_view kCacheDirectory = "cache/mathtype/native-v2";

// Identifies the build of the built-in encoder and renderer in the keys of
// the `native` and `native-sdk` methods. Change it whenever either one gives
// other bytes for the same equation: every older entry then stops matching.
std::string_view engine_identity();

// Trims, turns "aligned" environments into "align", and wraps the text in
// math delimiters: "$...$", or "$$...$$" for a "\[...\]" text.
Result<std::string> rewrite_aligned_environment(std::string_view latex);

// SHA-256 as 64 lower-case hexadecimal digits.
std::string digest_hex(std::string_view bytes);
// The digest of a regular file's content; none when the path names nothing
// or no regular file. A read failure is an error.
Result<std::optional<std::string>> file_digest_hex(const std::filesystem::path& path);

// The twelve-member key of one attempt (its compact JSON is what is hashed).
Result<core::MetadataValue> equation_cache_key(const EquationConversionContext& context, std::string_view payload,
                                               const MarkedEquation& equation, core::ConversionMethod method,
                                               const std::optional<std::filesystem::path>& preferences);

// The entry directory of a key text: root/<first two digits>/<digest>.
std::filesystem::path cache_entry_dir(const std::filesystem::path& cache_root, std::string_view key_text);

// A verified entry, or none for anything missing, unreadable or mismatched.
std::optional<MathTypeArtifacts> read_cache_entry(const std::filesystem::path& entry_dir);
// Writes the three artifact files and then the manifest.
Status store_cache_entry(const std::filesystem::path& entry_dir, const MathTypeArtifacts& artifacts);

// One attempt: `method` is `native`, `native-sdk` or `set-data`; `number`
// names the helper's temporary directory.
Result<MathTypeArtifacts> convert_equation_cached(const EquationConversionContext& context,
                                                  const MarkedEquation& equation, std::uint64_t number,
                                                  core::ConversionMethod method,
                                                  const std::optional<std::filesystem::path>& preferences);

}  // namespace dorvel::docx::equations
