#include "dorvel/tools/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "dorvel/core/digest.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/platform/files.hpp"
#include "dorvel/tools/http_agent.hpp"
#include "dorvel/platform/ascii.hpp"

namespace dorvel::tools {

namespace {

constexpr std::uint64_t kDownloadTimeoutSeconds = 300;
constexpr std::size_t kCopyBuffer = 262144;
constexpr double kMiB = 1048576.0;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The Content-Length to check against: a decimal number (a leading '+' is
// allowed) that fits 64 bits and is not zero.
std::optional<std::uint64_t> expected_length(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    std::string_view text = *header;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || value == 0) return std::nullopt;
    return value;
}

void print_progress(const DownloadProgressSink& progress, std::uint64_t total, bool final_line) {
    if (!progress) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "\r[TOOLS] Downloaded %.1f MiB%s", static_cast<double>(total) / kMiB,
                  final_line ? "\n" : "");
    progress(buf);
}

// The private file a download streams into. It is removed unless kept.
class PartFile {
public:
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty() && !kept_) ::unlink(path_.c_str());
    }

    Status create(const std::filesystem::path& dir) {
        DORVEL_TRY(file, core::create_new_file(dir, "dorvel-download-", ".part", 0644));
        fd_ = file.fd;
        path_ = std::move(file.path);
        return {};
    }

    bool created() const { return fd_ >= 0; }
    const std::filesystem::path& path() const { return path_; }

    Status write(std::string_view data) { return core::write_all(fd_, data, path_); }

    Status close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return core::os_error_at_path(errno, path_);
        return {};
    }

    void keep() { kept_ = true; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace

Status verify_release_digest(const std::filesystem::path& file, const std::optional<std::string>& digest) {
    if (!digest || !digest->starts_with("sha256:")) return {};
    const std::string& d = *digest;
    if (d.size() != 71 || !std::all_of(d.begin() + 7, d.end(), is_hex)) return Error("Invalid release SHA-256 digest");
    DORVEL_TRY(sum, core::sha256_file(file, 65536));
    std::string actual = core::hex_lower(sum);
    for (std::size_t i = 0; i < 64; ++i)
        if (actual[i] != platform::ascii_lower(d[7 + i])) return Error("Release archive checksum mismatch");
    return {};
}

Status download_release_asset(const ToolSettings& settings, const ReleaseAsset& asset,
                              const std::filesystem::path& destination, bool force) {
    if (!force) {
        std::error_code ec;
        auto size = std::filesystem::file_size(destination, ec);
        if (!ec && size > 0 && verify_release_digest(destination, asset.digest).ok()) return {};
    }
    std::filesystem::path dir = destination.parent_path();
    if (dir.empty() || !destination.has_filename()) return Error("Invalid download target");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return core::os_error_at_path(ec, dir);

    report_status(settings,
                  "[TOOLS] Downloading " + asset.browser_download_url + " -> " + core::display_path(destination));
    DORVEL_TRY(agent, http_agent(settings, kDownloadTimeoutSeconds, asset.browser_download_url));

    PartFile part;
    std::optional<Error> write_error;
    std::uint64_t total = 0;
    auto last_progress = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> expected;
    auto got = http_request(agent, HttpRequest{.url = asset.browser_download_url},
                            [&](std::string_view chunk, const HttpResponseHead& head) {
                                if (!part.created()) {
                                    // The file is made when the first bytes arrive, after the
                                    // response has been accepted.
                                    expected = expected_length(head.header("content-length"));
                                    if (auto made = part.create(dir); !made) {
                                        write_error = std::move(made).error();
                                        return false;
                                    }
                                    last_progress = std::chrono::steady_clock::now();
                                }
                                // Bytes arrive in the client's own pieces; write them through in
                                // slices of at most the copy buffer.
                                while (!chunk.empty()) {
                                    std::string_view slice = chunk.substr(0, kCopyBuffer);
                                    if (auto w = part.write(slice); !w) {
                                        write_error = std::move(w).error();
                                        return false;
                                    }
                                    total += slice.size();
                                    chunk.remove_prefix(slice.size());
                                }
                                auto now = std::chrono::steady_clock::now();
                                if (now - last_progress >= std::chrono::seconds(1)) {
                                    print_progress(settings.progress, total, false);
                                    last_progress = now;
                                }
                                return true;
                            });
    if (write_error) return std::move(*write_error);
    if (got.failure) {
        switch (got.failure->kind) {
            case HttpFailure::Kind::Request:
                return Error("Could not download release asset").caused_by(got.failure->error);
            case HttpFailure::Kind::Body: return Error("Incomplete release download").caused_by(got.failure->error);
            case HttpFailure::Kind::Truncated:
                if (!expected) expected = expected_length(got.head.header("content-length"));
                if (!expected) return Error("Incomplete release download").caused_by(got.failure->error);
                break;  // the length check below names both sizes
        }
    }
    if (total == 0) return Error("Download returned an empty response");
    if (expected && *expected != total) {
        return Error("Incomplete download: expected " + std::to_string(*expected) + " bytes, received " +
                     std::to_string(total));
    }
    DORVEL_TRY_STATUS(part.close());
    DORVEL_TRY_STATUS(verify_release_digest(part.path(), asset.digest));
    DORVEL_TRY_STATUS(platform::replace_by_rename(part.path(), destination));
    part.keep();
    print_progress(settings.progress, total, true);
    return {};
}

}  // namespace dorvel::tools
