#include "dorvel/tools/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "dorvel/core/file_io.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/utf8.hpp"

namespace dorvel::tools {

namespace {

enum class ArchiveKind { Zip, TarGz, TarXz, SevenZip };

constexpr std::size_t kCopyBuffer = 8192;

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

Error reader_error(struct archive* a) {
    const char* text = archive_error_string(a);
    return Error(text ? text : "unreadable archive");
}

// Writes one file entry's data; the file is replaced when it exists. The
// open never follows a link, so nothing outside the directory is written
// even if something in it were a link.
Status write_file_entry(struct archive* a, const std::filesystem::path& target, mode_t mode, std::uint64_t& total,
                        const ArchiveOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return core::os_error_at_path(ec, target.parent_path());
    // Executables keep their executable bits so the tool can be run.
    mode_t perms = (mode & 0111) ? 0755 : 0644;
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perms);
    if (fd < 0) return core::os_error_at_path(errno, target);
    char buffer[kCopyBuffer];
    Status result;
    while (true) {
        la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0) {
            if (n == ARCHIVE_RETRY) continue;
            result = reader_error(a);
            break;
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > options.max_total_bytes) {
            result = Error("Tool archive expands beyond " + std::to_string(options.max_total_bytes) + " bytes");
            break;
        }
        result = core::write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)), target);
        if (!result) break;
    }
    // A replaced file keeps its old mode unless set again.
    if (result && ::fchmod(fd, perms) != 0) result = core::os_error_at_path(errno, target);
    if (::close(fd) != 0 && result) result = core::os_error_at_path(errno, target);
    return result;
}

}  // namespace

Result<std::filesystem::path> contained_archive_path(const std::filesystem::path& directory, std::string_view name) {
    auto escapes = [&] { return Error("Archive entry escapes extraction directory: " + std::string(name)); };
    std::string copy(name);
    for (char& c : copy)
        if (c == '\\') c = '/';
    if (copy.starts_with('/') || copy.find(':') != std::string::npos) return escapes();
    std::size_t start = 0;
    while (start <= copy.size()) {
        std::size_t end = copy.find('/', start);
        if (end == std::string::npos) end = copy.size();
        if (std::string_view(copy).substr(start, end - start) == "..") return escapes();
        start = end + 1;
    }
    std::filesystem::path relative = std::filesystem::path(copy).lexically_normal();
    if (relative.empty() || relative == ".") return directory;
    return directory / copy;
}

Status extract_tool_archive(const std::filesystem::path& archive_path, const std::filesystem::path& directory,
                            const ArchiveOptions& options) {
    if (!archive_path.has_filename()) return Error("Invalid archive path");
    std::string name = core::to_lower_unicode(archive_path.filename().string());

    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return core::os_error_at_path(ec, directory);

    ArchiveKind kind;
    if (name.ends_with(".zip")) kind = ArchiveKind::Zip;
    else if (name.ends_with(".tar.gz")) kind = ArchiveKind::TarGz;
    else if (name.ends_with(".tar.xz")) kind = ArchiveKind::TarXz;
    else if (name.ends_with(".7z")) kind = ArchiveKind::SevenZip;
    else return Error("Unsupported tool archive format: " + name);

    std::unique_ptr<struct archive, ArchiveCloser> reader(archive_read_new());
    struct archive* a = reader.get();
    // Only the format the file name names is read, so a file cannot pass
    // for another kind.
    switch (kind) {
        case ArchiveKind::Zip: archive_read_support_format_zip(a); break;
        case ArchiveKind::TarGz:
            archive_read_support_filter_gzip(a);
            archive_read_support_format_tar(a);
            break;
        case ArchiveKind::TarXz:
            archive_read_support_filter_xz(a);
            archive_read_support_format_tar(a);
            break;
        case ArchiveKind::SevenZip: archive_read_support_format_7zip(a); break;
    }
    if (::access(archive_path.c_str(), R_OK) != 0) return core::os_error_at_path(errno, archive_path);
    if (archive_read_open_filename(a, archive_path.c_str(), kCopyBuffer) != ARCHIVE_OK) return reader_error(a);

    std::uint64_t total = 0;
    std::uint64_t entries = 0;
    while (true) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return reader_error(a);
        if (++entries > options.max_entries)
            return Error("Tool archive holds more than " + std::to_string(options.max_entries) + " entries");

        const char* raw = archive_entry_pathname_utf8(entry);
        if (!raw) raw = archive_entry_pathname(entry);
        std::string entry_name = platform::utf8_lossy(raw ? raw : "");
        DORVEL_TRY(target, contained_archive_path(directory, entry_name));

        mode_t type = archive_entry_filetype(entry);
        bool hard_link = archive_entry_hardlink(entry) != nullptr;
        bool named_as_dir = entry_name.ends_with('/') || entry_name.ends_with('\\');

        if (type == AE_IFLNK && options.skip_symlinks) continue;
        if (kind == ArchiveKind::Zip && type == AE_IFLNK) return Error("Tool archives may not contain symlinks");
        bool is_dir = type == AE_IFDIR || (kind == ArchiveKind::Zip && named_as_dir);
        bool is_file = !is_dir && type == AE_IFREG && !hard_link;
        if (!is_dir && !is_file) {
            // Links and special files would let later entries write through
            // them or leave devices behind; tools never need them.
            return Error("Unsupported special entry in tool archive: " + target.string());
        }
        if (is_dir) {
            std::filesystem::create_directories(target, ec);
            if (ec) return core::os_error_at_path(ec, target);
            continue;
        }
        if (target == directory || !target.has_parent_path()) return Error("Invalid archive entry");
        DORVEL_TRY_STATUS(write_file_entry(a, target, archive_entry_perm(entry), total, options));
    }
    return {};
}

}  // namespace dorvel::tools
