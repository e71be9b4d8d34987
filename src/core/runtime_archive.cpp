#include "dorvel/core/runtime_archive.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>

#include "dorvel/core/io_error.hpp"
#include "dorvel/core/file_io.hpp"

namespace dorvel::core {
namespace fs = std::filesystem;
namespace {

// 1980-01-01 00:00 in MS-DOS date and time fields: the earliest they hold.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

struct ZipDeleter {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct SourceDeleter {
    void operator()(zip_source_t* src) const { zip_source_free(src); }
};

Error zip_error_of(zip_t* za, std::string_view what) { return Error(std::string(what)).caused_by(zip_strerror(za)); }

}  // namespace

Result<std::vector<ArchiveFile>> collect_archive_files(const std::vector<fs::path>& roots,
                                                       std::vector<fs::path>* inputs) {
    std::map<std::string, ArchiveFile> by_name;
    for (const fs::path& root : roots) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return error_at_path("Runtime resource root is not a directory", root);
        if (inputs) inputs->push_back(root);
        auto options = fs::directory_options::follow_directory_symlink;
        for (auto it = fs::recursive_directory_iterator(root, options, ec); it != fs::end(it); it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            if (it->is_directory(ec)) {
                if (inputs) inputs->push_back(path);
                continue;
            }
            if (!it->is_regular_file(ec)) continue;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) return os_error_at_path(errno, path);
            DORVEL_TRY(bytes, read_file_bytes(path));
            std::string name = path.lexically_relative(root).generic_string();
            by_name[name] = ArchiveFile{name, std::move(bytes), (st.st_mode & 0111) != 0};
            if (inputs) inputs->push_back(path);
        }
        if (ec) return os_error_at_path(ec, root);
    }
    std::vector<ArchiveFile> files;
    files.reserve(by_name.size());
    for (auto& [name, file] : by_name) files.push_back(std::move(file));
    return files;
}

Result<std::string> pack_archive(std::vector<ArchiveFile> files) {
    // Byte order of the UTF-8 names, whatever the order of discovery.
    std::sort(files.begin(), files.end(), [](const ArchiveFile& a, const ArchiveFile& b) { return a.name < b.name; });
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (files[i].name == files[i - 1].name) return Error("Duplicate archive entry: " + files[i].name);
    }

    zip_error_t err;
    zip_error_init(&err);
    std::unique_ptr<zip_source_t, SourceDeleter> target(zip_source_buffer_create(nullptr, 0, 0, &err));
    if (!target) return Error("Could not create archive buffer").caused_by(zip_error_strerror(&err));
    std::unique_ptr<zip_t, ZipDeleter> za(zip_open_from_source(target.get(), ZIP_TRUNCATE, &err));
    if (!za) return Error("Could not create archive").caused_by(zip_error_strerror(&err));
    zip_source_keep(target.get());  // the archive's bytes are read back from it after closing

    for (const ArchiveFile& file : files) {
        if (!is_safe_entry_name(file.name)) return Error("Unsafe archive entry name: " + file.name);
        zip_source_t* src = zip_source_buffer(za.get(), file.bytes.data(), file.bytes.size(), 0);
        if (!src) return zip_error_of(za.get(), "Could not add " + file.name);
        zip_int64_t index = zip_file_add(za.get(), file.name.c_str(), src, ZIP_FL_ENC_GUESS);
        if (index < 0) {
            zip_source_free(src);
            return zip_error_of(za.get(), "Could not add " + file.name);
        }
        const auto idx = static_cast<zip_uint64_t>(index);
        const zip_uint32_t mode = S_IFREG | (file.executable ? 0755 : 0644);
        if (zip_set_file_compression(za.get(), idx, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_dostime(za.get(), idx, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(za.get(), idx, 0, ZIP_OPSYS_UNIX, mode << 16) != 0) {
            return zip_error_of(za.get(), "Could not set the attributes of " + file.name);
        }
    }
    if (zip_close(za.get()) != 0) return zip_error_of(za.get(), "Could not write archive");
    za.release();  // zip_close freed it

    zip_stat_t st;
    if (zip_source_stat(target.get(), &st) != 0 || zip_source_open(target.get()) != 0) {
        return Error("Could not read archive buffer");
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t n = zip_source_read(target.get(), out.data(), out.size());
    zip_source_close(target.get());
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) return Error("Could not read archive buffer");
    return out;
}

bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return false;
    }
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace dorvel::core
