// Reading a DOCX with libzip, and moving parts between bytes and trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "dorvel/docx/package.hpp"
#include "dorvel/platform/system.hpp"

namespace dorvel::docx {

const std::string* DocxPackage::find(std::string_view name) const {
    auto it = parts_.find(name);
    return it == parts_.end() ? nullptr : &it->second;
}

void DocxPackage::insert(std::string_view name, std::string bytes) {
    if (auto marked = normalized_.find(name); marked != normalized_.end()) normalized_.erase(marked);
    if (auto stream = deflated_.find(name); stream != deflated_.end()) deflated_.erase(stream);
    auto it = parts_.find(name);
    if (it != parts_.end()) {
        it->second = std::move(bytes);
    } else {
        parts_.emplace(std::string(name), std::move(bytes));
    }
}

void DocxPackage::insert_normalized(std::string_view name, std::string bytes) {
    insert(name, std::move(bytes));
    normalized_.emplace(name);
}

bool DocxPackage::erase(std::string_view name) {
    if (auto marked = normalized_.find(name); marked != normalized_.end()) normalized_.erase(marked);
    if (auto stream = deflated_.find(name); stream != deflated_.end()) deflated_.erase(stream);
    auto it = parts_.find(name);
    if (it == parts_.end()) return false;
    parts_.erase(it);
    return true;
}

namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

std::string size_text(std::uint64_t bytes) {
    if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

Error entry_error(std::string_view name, std::string problem) {
    return Error("Cannot read DOCX entry " + std::string(name) + ": " + std::move(problem));
}

}  // namespace

namespace {

// Reads one opened entry to its end. The declared size may lie, so the limits
// hold for what is actually read; `total` counts everything read so far from
// the archive. Without `keep` the bytes are only counted, not kept.
Result<std::string> read_opened_entry(zip_file_t* file, std::string_view name, const zip_stat_t& info,
                                      const DocxReadLimits& limits, std::uint64_t& total, bool keep = true) {
    std::string bytes;
    if (keep && (info.valid & ZIP_STAT_SIZE) != 0) bytes.reserve(std::min<std::uint64_t>(info.size, 64u << 20));
    std::string chunk(1 << 16, '\0');
    std::uint64_t size = 0;
    for (;;) {
        zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
        if (n < 0) return entry_error(name, zip_file_strerror(file));
        if (n == 0) break;
        const auto got = static_cast<std::uint64_t>(n);
        if (size + got > limits.max_part_bytes) {
            return entry_error(name, "decompressed size exceeds the limit of " + size_text(limits.max_part_bytes));
        }
        if (total + size + got > limits.max_total_bytes) {
            return entry_error(name, "package decompresses to more than " + size_text(limits.max_total_bytes));
        }
        size += got;
        if (keep) bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    total += size;
    return bytes;
}

// Refuses an entry whose declared size already breaks a limit, before any
// of it is inflated.
Status check_declared_size(std::string_view name, const zip_stat_t& info, const DocxReadLimits& limits,
                           std::uint64_t total) {
    if ((info.valid & ZIP_STAT_SIZE) == 0) return {};
    if (info.size > limits.max_part_bytes) {
        return entry_error(name, "decompressed size exceeds the limit of " + size_text(limits.max_part_bytes));
    }
    if (info.size > limits.max_total_bytes - std::min(total, limits.max_total_bytes)) {
        return entry_error(name, "package decompresses to more than " + size_text(limits.max_total_bytes));
    }
    return {};
}

Status check_entry_count(zip_t* za, const DocxReadLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count >= 0 && static_cast<std::uint64_t>(count) > limits.max_entries) {
        return Error("Invalid DOCX ZIP package")
            .caused_by("it has " + std::to_string(count) + " entries, more than the limit of " +
                       std::to_string(limits.max_entries));
    }
    return {};
}

// Opens every entry of an archive in turn, its declared size checked first,
// and hands it to `take` with its name and information.
template <typename Take>
Status for_each_entry(zip_t* za, const DocxReadLimits& limits, const std::uint64_t& total, Take take) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Names without the UTF-8 flag are code page 437, as the ZIP format says.
        const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
        if (raw_name == nullptr) return Error(std::string("Cannot read DOCX entry: ") + zip_strerror(za));
        std::string name = raw_name;
        zip_stat_t info;
        zip_stat_init(&info);
        if (zip_stat_index(za, index, 0, &info) != 0) return entry_error(name, zip_strerror(za));
        DORVEL_TRY_STATUS(check_declared_size(name, info, limits, total));
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
        if (!file) return entry_error(name, zip_strerror(za));
        DORVEL_TRY_STATUS(take(std::move(name), info, file.get()));
    }
    return {};
}

// Takes every entry of an open archive into a package.
Result<DocxPackage> read_entries(zip_t* za, const DocxReadLimits& limits) {
    DORVEL_TRY_STATUS(check_entry_count(za, limits));
    DocxPackage package;
    std::uint64_t total = 0;
    DORVEL_TRY_STATUS(
        for_each_entry(za, limits, total, [&](std::string name, const zip_stat_t& info, zip_file_t* file) -> Status {
            DORVEL_TRY(bytes, read_opened_entry(file, name, info, limits, total));
            package.insert(name, std::move(bytes));
            return {};
        }));
    return package;
}

// Opens the file read-only as an archive (the descriptor belongs to the
// archive from then on).
Result<zip_t*> open_zip_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::os_error("DOCX not found: " + shown, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::string why = S_ISDIR(st.st_mode) ? platform::errno_text(EISDIR) : "not a regular file";
        ::close(fd);
        return Error("DOCX not found: " + shown).caused_by(why);
    }
    int code = 0;
    zip_t* archive = zip_fdopen(fd, 0, &code);
    if (archive == nullptr) {
        ::close(fd);
        return Error("Invalid DOCX ZIP package").caused_by(zip_error_text(code));
    }
    return archive;
}

}  // namespace

struct DocxArchive::State {
    std::unique_ptr<zip_t, ZipCloser> zip;
    DocxReadLimits limits;
    std::uint64_t total = 0;
};

DocxArchive::DocxArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
DocxArchive::DocxArchive(DocxArchive&&) noexcept = default;
DocxArchive& DocxArchive::operator=(DocxArchive&&) noexcept = default;
DocxArchive::~DocxArchive() = default;

Result<DocxArchive> DocxArchive::open(const std::filesystem::path& path, const DocxReadLimits& limits) {
    DORVEL_TRY(zip, open_zip_file(path));
    auto state = std::make_unique<State>();
    state->zip.reset(zip);
    state->limits = limits;
    DORVEL_TRY_STATUS(check_entry_count(zip, limits));
    return DocxArchive(std::move(state));
}

Result<std::map<std::string, std::uint64_t>> DocxArchive::check_all_entries() const {
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> sizes;
    DORVEL_TRY_STATUS(for_each_entry(state_->zip.get(), state_->limits, total,
                                     [&](std::string name, const zip_stat_t& info, zip_file_t* file) -> Status {
                                         const std::uint64_t before = total;
                                         DORVEL_TRY_STATUS(
                                             read_opened_entry(file, name, info, state_->limits, total, false));
                                         sizes[std::move(name)] = total - before;
                                         return {};
                                     }));
    return sizes;
}

Status DocxArchive::write_copy(const std::filesystem::path& output, const std::map<std::string, std::string>& replaced,
                               const std::set<std::string>& dropped,
                               const std::map<std::string, std::string>& renamed) const {
    const auto fail = [&](std::string why) {
        return Error("Cannot write DOCX copy " + output.string() + ": " + std::move(why));
    };
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> out(zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!out) return fail(zip_error_text(code));
    zip_t* za = state_->zip.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
        if (raw_name == nullptr) return fail(zip_strerror(za));
        const std::string name = raw_name;
        if (dropped.contains(name)) continue;
        auto changed = replaced.find(name);
        // A whole unchanged entry of another archive is copied compressed.
        zip_source_t* source = changed != replaced.end()
                                   ? zip_source_buffer(out.get(), changed->second.data(), changed->second.size(), 0)
                                   : zip_source_zip(out.get(), za, index, 0, 0, -1);
        if (source == nullptr) return fail(zip_strerror(out.get()));
        const auto new_name = renamed.find(name);
        const std::string& written = new_name != renamed.end() ? new_name->second : name;
        const zip_int64_t added = zip_file_add(out.get(), written.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (added < 0) {
            zip_source_free(source);
            return fail(zip_strerror(out.get()));
        }
        if (changed != replaced.end())
            zip_set_file_compression(out.get(), static_cast<zip_uint64_t>(added), ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(out.get()) != 0) return fail(zip_strerror(out.get()));
    (void)out.release();
    return {};
}

Result<std::vector<std::string>> DocxArchive::names() const {
    std::vector<std::string> out;
    zip_t* za = state_->zip.get();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    out.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw_name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
        if (raw_name == nullptr) return Error(std::string("Cannot read DOCX entry: ") + zip_strerror(za));
        out.emplace_back(raw_name);
    }
    return out;
}

Result<std::optional<std::string>> DocxArchive::read_if_present(std::string_view name) {
    zip_t* za = state_->zip.get();
    const std::string key(name);
    const zip_int64_t found = zip_name_locate(za, key.c_str(), ZIP_FL_ENC_STRICT);
    if (found < 0) return std::optional<std::string>();
    const auto index = static_cast<zip_uint64_t>(found);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(za, index, 0, &info) != 0) return std::optional<std::string>();
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) return std::optional<std::string>();
    DORVEL_TRY_STATUS(check_declared_size(name, info, state_->limits, state_->total));
    DORVEL_TRY(bytes, read_opened_entry(file.get(), name, info, state_->limits, state_->total));
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> DocxArchive::read(std::string_view name) {
    zip_t* za = state_->zip.get();
    const std::string key(name);
    const zip_int64_t found = zip_name_locate(za, key.c_str(), ZIP_FL_ENC_STRICT);
    if (found < 0) return entry_error(name, zip_strerror(za));
    const auto index = static_cast<zip_uint64_t>(found);
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(za, index, 0, &info) != 0) return entry_error(name, zip_strerror(za));
    DORVEL_TRY_STATUS(check_declared_size(name, info, state_->limits, state_->total));
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(za, index, 0));
    if (!file) return entry_error(name, zip_strerror(za));
    return read_opened_entry(file.get(), name, info, state_->limits, state_->total);
}

Result<DocxPackage> read_docx_package(const std::filesystem::path& path, const DocxReadLimits& limits) {
    DORVEL_TRY(zip, open_zip_file(path));
    std::unique_ptr<zip_t, ZipCloser> archive(zip);
    return read_entries(archive.get(), limits);
}

Result<DocxPackage> read_docx_package_bytes(std::string_view bytes, const DocxReadLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) return Error("Invalid DOCX ZIP package").caused_by(zip_error_strerror(&error));
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return Error("Invalid DOCX ZIP package").caused_by(why);
    }
    return read_entries(archive.get(), limits);
}

Result<XmlNode> parse_docx_part(const DocxPackage& package, std::string_view name) {
    const std::string* bytes = package.find(name);
    if (bytes == nullptr) return Error("DOCX is missing " + std::string(name));
    auto tree = parse_xml_part(*bytes);
    if (!tree.ok()) return std::move(tree).error().context("Cannot parse DOCX part " + std::string(name));
    return tree;
}

void replace_docx_part(DocxPackage& package, std::string_view name, const XmlNode& root) {
    std::string bytes;
    // Room for about what the part held before and a little growth: a
    // long document is written without its buffer doubling step by step
    // (each step copying megabytes into fresh pages).
    const std::string* old = package.find(name);
    bytes.reserve(kXmlDeclaration.size() + (old != nullptr ? old->size() + old->size() / 8 : 0));
    bytes.append(kXmlDeclaration);
    write_xml_node(root, bytes);
    // Such bytes are what writing the package would make of them by reading
    // and writing them again: the writer is spared that second pass.
    if (bytes.size() <= static_cast<std::size_t>(INT_MAX) && writes_stable_xml(root)) {
        package.insert_normalized(name, std::move(bytes));
    } else {
        package.insert(name, std::move(bytes));
    }
}

std::optional<XmlNode> hand_over_docx_part(DocxPackage& package, std::string_view name, XmlNode root) {
    if (!writes_stable_xml(root)) {
        replace_docx_part(package, name, root);
        return std::nullopt;
    }
    package.insert_normalized(name, std::string());
    return root;
}

}  // namespace dorvel::docx
