// Every conversion attempt of one equation with one method goes through the
// per-equation cache. The equation's LaTeX becomes the conversion payload,
// the payload, the method and the inputs of the method's converter become a
// key, and the key's digest names an entry file under the cache root. The
// entry holds the object, the preview (each also as the DOCX writer deflates
// it) and the metadata in one file that ends with the SHA-256 of all before
// it. It is written under a temporary name and moved into place, so a reader
// sees a whole entry or none, and one that fails its digest, its bounds or
// validation is a miss that the next conversion overwrites.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dorvel/core/cache_folders.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/settings.hpp"
#include "dorvel/docx/equations/artifacts.hpp"
#include "dorvel/docx/equations/context.hpp"
#include "dorvel/docx/equations/markers.hpp"
#include "dorvel/error.hpp"
#include "dorvel/platform/tasks.hpp"

namespace dorvel::docx::equations {

// The cache root below a project's state directory (named with the other
// cache folders).
inline constexpr std::string_view kCacheDirectory = core::kEquationCacheFolder;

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

// The entry file of a key text: root/<first two digits>/<digest>.entry.
std::filesystem::path cache_entry_path(const std::filesystem::path& cache_root, std::string_view key_text);

// The most an entry file may hold; a larger one is a miss, never read.
inline constexpr std::uint64_t kMaxCacheEntryBytes = 64ull << 20;

// A verified entry, or none for anything missing, unreadable, oversized,
// mismatched or made by another zlib build.
std::optional<MathTypeArtifacts> read_cache_entry(const std::filesystem::path& entry);
// Deflates the object and the preview into the artifacts' streams and writes
// the entry in one piece. Artifacts too large for an entry are not stored
// (and keep no streams); that is no error.
Status store_cache_entry(const std::filesystem::path& entry, MathTypeArtifacts& artifacts);

// One attempt: `method` is `native`, `native-sdk` or `set-data`; `number`
// names the helper's temporary directory.
Result<MathTypeArtifacts> convert_equation_cached(const EquationConversionContext& context,
                                                  const MarkedEquation& equation, std::uint64_t number,
                                                  core::ConversionMethod method,
                                                  const std::optional<std::filesystem::path>& preferences);
// The same, with the attempt's payload (rewrite_aligned_environment of the
// equation's LaTeX) and key text (the compact JSON of equation_cache_key)
// made already.
Result<MathTypeArtifacts> convert_equation_cached(const EquationConversionContext& context,
                                                  const MarkedEquation& equation, std::uint64_t number,
                                                  core::ConversionMethod method,
                                                  const std::optional<std::filesystem::path>& preferences,
                                                  const std::string& payload, std::string_view key_text);

// The entries the last pass into an output used, read on a thread of their
// own while the build runs the engine, which keeps one core busy: the pass
// then takes each from memory instead of its file. The list of the last
// pass's entries is a hint, never trusted as a path: a line that is not a
// cache entry's own name is skipped, and what is read is verified as any
// entry is. At most kReadAheadBytes of entry files are held.
class EquationCacheReadAhead {
public:
    EquationCacheReadAhead(std::filesystem::path cache_root, std::string_view output_name);
    EquationCacheReadAhead(const EquationCacheReadAhead&) = delete;
    EquationCacheReadAhead& operator=(const EquationCacheReadAhead&) = delete;
    ~EquationCacheReadAhead();

    // The entry at `entry` as read ahead, once; none when it was not read.
    // The first call waits for the reading to end (the engine's run has
    // given it seconds; the rest costs one thread what the pass's threads
    // would spend on those files). Safe to call from several threads.
    std::optional<MathTypeArtifacts> take(const std::filesystem::path& entry);
    // How many entries take() handed out.
    std::size_t served() const { return served_; }

private:
    void read(const std::filesystem::path& list);

    std::filesystem::path root_;
    std::mutex mutex_;
    std::unordered_map<std::string, MathTypeArtifacts> entries_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> served_{0};
    // Last, so that the reading stops before what it fills goes.
    platform::TaskLoop reading_;
};

inline constexpr std::uint64_t kReadAheadBytes = 256ull << 20;

// Where the pass into the output named `output_name` keeps the list of its
// entries under the cache root.
std::filesystem::path read_ahead_list_path(const std::filesystem::path& cache_root, std::string_view output_name);
// Writes that list: the entry of each key text, in order. A list that
// cannot be written only costs the next build its reading ahead.
void write_read_ahead_list(const std::filesystem::path& cache_root, std::string_view output_name,
                           const std::vector<std::string>& key_texts);

}  // namespace dorvel::docx::equations
