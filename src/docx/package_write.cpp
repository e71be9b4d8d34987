// Writing a DOCX: the finishing steps on the parts, then a deterministic ZIP
// built in memory and handed to the atomic writer. The parts are deflated
// ahead, on one thread per available core, and libzip only lays the
// compressed streams out: a package with thousands of equation objects and
// previews spends most of its writing time in deflate.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <variant>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/platform/system.hpp"
#include "dorvel/platform/tasks.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {
namespace {

// A part as the writer takes it: its name, its bytes, and the stream it was
// stored with, if any.
struct PartView {
    std::string_view name;
    std::string_view bytes;
    const DeflatedStream* stored = nullptr;
};

constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTimeMidnight = 0x0000;
constexpr zip_uint32_t kUnixRegular0644 = 0100644u << 16;

struct ZipDiscarder {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct SourceFreer {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Every part is deflated as libzip itself would at level 6 (a raw stream,
// the largest window and memory level), so the archive is the same byte for
// byte whichever of the two compresses.
constexpr int kDeflateLevel = 6;
constexpr int kDeflateMemoryLevel = 9;
// Below this much data in all, threads cost more than they save.
constexpr std::size_t kParallelBytes = 512u << 10;

// One part's compressed stream: made here, or the one the part was stored
// with.
struct DeflatedPart {
    std::shared_ptr<const DeflatedStream> stream;
    std::string failure;  // zlib's message when deflate failed
};

// A thread's deflate state, made once and reset for each stream: a state
// takes some 400 KB, and allocating, clearing and freeing it cost ten times
// more than deflating a 4 KB equation object (a thread's freed heap top goes
// back to the system and faults in again). A reset state compresses exactly
// as a new one.
class DeflateState {
public:
    DeflateState() = default;
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
    ~DeflateState() {
        if (ready_) deflateEnd(&z_);
    }
    // The state ready for a new stream, or null when zlib cannot make one.
    z_stream* start() {
        if (ready_) {
            if (deflateReset(&z_) == Z_OK) return &z_;
            deflateEnd(&z_);
            ready_ = false;
        }
        z_ = z_stream{};
        if (deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        ready_ = true;
        return &z_;
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

// The stream libzip itself would write for `bytes`, or zlib's message.
std::variant<DeflatedStream, std::string> deflate_bytes(std::string_view bytes) {
    DeflatedStream out;
    out.size = bytes.size();
    out.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    thread_local DeflateState state;
    z_stream* started = state.start();
    if (started == nullptr) return std::string("cannot start deflate");
    z_stream& z = *started;
    // zlib counts in unsigned int; a part past that goes in slices.
    constexpr std::size_t kSlice = 1u << 30;
    std::size_t done = 0;
    int status = Z_OK;
    std::string& stream = out.data;
    stream.resize(std::max<std::size_t>(64, bytes.size() / 2));
    std::size_t written = 0;
    do {
        const std::size_t slice = std::min(kSlice, bytes.size() - done);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + done));
        z.avail_in = static_cast<uInt>(slice);
        done += slice;
        const int flush = done == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            if (written == stream.size()) stream.resize(stream.size() * 2);
            const std::size_t room = std::min(kSlice, stream.size() - written);
            z.next_out = reinterpret_cast<Bytef*>(stream.data() + written);
            z.avail_out = static_cast<uInt>(room);
            status = deflate(&z, flush);
            written += room - z.avail_out;
        } while (status == Z_OK && (z.avail_in != 0 || flush == Z_FINISH));
    } while (status == Z_OK && done < bytes.size());
    std::string failure;
    if (status != Z_STREAM_END) failure = z.msg != nullptr ? z.msg : "deflate failed";
    if (!failure.empty()) return failure;
    stream.resize(written);
    return out;
}

DeflatedPart deflate_part(std::string_view bytes) {
    auto made = deflate_bytes(bytes);
    if (auto* failure = std::get_if<std::string>(&made)) return {nullptr, std::move(*failure)};
    return {std::make_shared<const DeflatedStream>(std::get<DeflatedStream>(std::move(made))), {}};
}

// The part's own stream while it still matches its bytes, else a new one.
DeflatedPart stream_of(const PartView& part) {
    if (part.stored != nullptr && part.stored->size == part.bytes.size() &&
        part.stored->crc == static_cast<std::uint32_t>(
                                crc32_z(0, reinterpret_cast<const Bytef*>(part.bytes.data()), part.bytes.size())))
        return {std::shared_ptr<const DeflatedStream>(std::shared_ptr<const DeflatedStream>{}, part.stored), {}};
    return deflate_part(part.bytes);
}

// Deflates every part, the largest first, on up to one thread per core.
// Parts stored with their streams cost only the checksum of their bytes.
std::vector<DeflatedPart> deflate_parts(const std::vector<PartView>& parts) {
    std::vector<DeflatedPart> out(parts.size());
    std::vector<std::size_t> order(parts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto work_of = [&](std::size_t i) {
        return parts[i].stored != nullptr ? parts[i].bytes.size() / 16 : parts[i].bytes.size();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return work_of(a) > work_of(b); });
    std::size_t total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) total += work_of(i);
    const unsigned threads = total < kParallelBytes ? 1u : std::max(1u, platform::available_cores());
    platform::parallel_for(order.size(), threads, [&](std::size_t k) { out[order[k]] = stream_of(parts[order[k]]); });
    return out;
}

// A libzip source that hands over a stream already deflated: its statistics
// name the method, both sizes and the checksum, so libzip copies the stream
// into the archive as it is.
class DeflatedSource {
public:
    explicit DeflatedSource(const DeflatedStream& part) : part_(part) { zip_error_init(&error_); }
    ~DeflatedSource() { zip_error_fini(&error_); }
    DeflatedSource(const DeflatedSource&) = delete;
    DeflatedSource& operator=(const DeflatedSource&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<DeflatedSource*>(state)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN: offset_ = 0; return 0;
            case ZIP_SOURCE_READ: {
                const zip_uint64_t n = std::min<zip_uint64_t>(length, part_.data.size() - offset_);
                std::memcpy(data, part_.data.data() + offset_, n);
                offset_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
                st->size = part_.size;
                st->comp_size = part_.data.size();
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = part_.crc;
                return sizeof(*st);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE: delete this; return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default: zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    const DeflatedStream& part_;
    zip_uint64_t offset_ = 0;
    zip_error_t error_;
};

Result<std::string> zip_parts(const std::vector<PartView>& parts) {
    const std::vector<DeflatedPart> deflated = deflate_parts(parts);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!deflated[i].failure.empty())
            return Error("Cannot write DOCX entry " + std::string(parts[i].name) + ": " + deflated[i].failure);
    }

    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFreer> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) return Error(std::string("Cannot create ZIP archive: ") + zip_error_strerror(&error));
    std::unique_ptr<zip_t, ZipDiscarder> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) return Error(std::string("Cannot create ZIP archive: ") + zip_error_strerror(&error));
    zip_source_keep(buffer.get());  // the archive's close must not free the buffer we read back
    zip_t* za = archive.get();
    auto fail = [&](std::string_view name) {
        return Error("Cannot write DOCX entry " + std::string(name) + ": " + zip_strerror(za));
    };
    std::optional<time_t> mtime;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string_view name = parts[k].name;
        auto* state = new DeflatedSource(*deflated[k].stream);
        zip_source_t* source = zip_source_function(za, &DeflatedSource::callback, state);
        if (source == nullptr) {
            delete state;
            return fail(name);
        }
        const std::string entry_name(name);
        zip_int64_t index = zip_file_add(za, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail(name);
        }
        auto i = static_cast<zip_uint64_t>(index);
        // libzip keeps an entry's time as a time_t, converting the DOS time
        // with mktime, which reads the time zone again on every call: the
        // first entry's conversion serves every other entry.
        const bool timed = mtime ? zip_file_set_mtime(za, i, *mtime, 0) == 0
                                 : zip_file_set_dostime(za, i, kDosTimeMidnight, kDosDate1980, 0) == 0;
        if (!timed || zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixRegular0644) != 0) {
            return fail(name);
        }
        if (!mtime) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(za, i, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME) != 0) mtime = st.mtime;
        }
    }
    if (zip_close(za) != 0) return Error(std::string("Cannot write DOCX archive: ") + zip_strerror(za));
    archive.release();  // closed

    zip_source_t* src = buffer.get();
    zip_stat_t st;
    if (zip_source_open(src) != 0 || zip_source_stat(src, &st) != 0) {
        return Error(std::string("Cannot read back DOCX archive: ") + zip_error_strerror(zip_source_error(src)));
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t n = zip_source_read(src, out.data(), out.size());
    zip_source_close(src);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) {
        return Error(std::string("Cannot read back DOCX archive: ") + zip_error_strerror(zip_source_error(src)));
    }
    return out;
}

std::vector<PartView> views_of(const DocxPackage& package) {
    std::vector<PartView> views;
    views.reserve(package.size());
    for (const auto& [name, bytes] : package.parts()) views.push_back({name, bytes, package.deflated(name)});
    return views;
}

// True for a relationships part with nothing in it but white space.
bool is_empty_relationships(const XmlNode& root) {
    return std::all_of(root.children.begin(), root.children.end(),
                       [](const XmlNode& c) { return c.is_text() && is_whitespace_only(c.text); });
}

std::string serialized_part(const XmlNode& root) {
    std::string bytes(kXmlDeclaration);
    write_xml_node(root, bytes);
    return bytes;
}

}  // namespace

Result<DeflatedStream> deflate_stream(std::string_view bytes) {
    auto made = deflate_bytes(bytes);
    if (auto* failure = std::get_if<std::string>(&made)) return Error("Cannot deflate: " + *failure);
    return std::get<DeflatedStream>(std::move(made));
}

std::string_view deflate_library_version() { return zlibVersion(); }

void DocxPackage::insert_deflated(std::string_view name, std::string bytes,
                                  std::shared_ptr<const DeflatedStream> stream) {
    insert(name, std::move(bytes));
    if (stream) deflated_.emplace(std::string(name), std::move(stream));
}

const DeflatedStream* DocxPackage::deflated(std::string_view name) const {
    auto it = deflated_.find(name);
    return it == deflated_.end() ? nullptr : it->second.get();
}

Result<std::string> docx_zip_bytes(const DocxPackage& package) { return zip_parts(views_of(package)); }

Status write_docx_zip(const DocxPackage& package, const std::filesystem::path& output) {
    DORVEL_TRY(bytes, docx_zip_bytes(package));
    return core::write_file_atomically(output, bytes);
}

namespace {

// What writing a package changes of it: the note relationship parts left
// empty are dropped, the WordprocessingML parts not stored normalised are
// serialized afresh, and the content types are rebuilt from the parts kept.
struct Normalization {
    std::vector<std::string_view> removed;
    std::map<std::string, std::string, std::less<>> replaced;
    std::string content_types;
};

Result<Normalization> normalization_of(const DocxPackage& package) {
    Normalization n;
    for (std::string_view name : {"word/_rels/footnotes.xml.rels", "word/_rels/endnotes.xml.rels"}) {
        const std::string* bytes = package.find(name);
        if (bytes == nullptr) continue;
        DORVEL_TRY(root, parse_xml_part(*bytes));
        if (is_empty_relationships(root)) n.removed.push_back(name);
    }
    for (const auto& [name, bytes] : package.parts()) {
        if (!is_normalized_part_name(name) || package.is_normalized(name)) continue;
        DORVEL_TRY(root, parse_xml_part(bytes));
        n.replaced.emplace(name, serialized_part(root));
    }
    const std::string* types = package.find("[Content_Types].xml");
    if (types == nullptr) return Error("Missing OPC content types");
    DORVEL_TRY(old_types, parse_xml_part(*types));
    std::vector<std::string_view> names;
    names.reserve(package.size());
    for (const auto& [name, bytes] : package.parts()) {
        if (std::find(n.removed.begin(), n.removed.end(), name) == n.removed.end()) names.push_back(name);
    }
    n.content_types = serialized_part(rebuild_content_types(old_types, names));
    return n;
}

}  // namespace

Status write_docx_package(const DocxPackage& package, const std::filesystem::path& output) {
    // Changed parts live beside the caller's package instead of in a copy of
    // it, so writing never holds every part twice.
    DORVEL_TRY(n, normalization_of(package));
    std::vector<PartView> views;
    views.reserve(package.size());
    for (const auto& [name, bytes] : package.parts()) {
        if (std::find(n.removed.begin(), n.removed.end(), name) != n.removed.end()) continue;
        if (name == "[Content_Types].xml") {
            views.push_back({name, n.content_types, nullptr});
            continue;
        }
        auto r = n.replaced.find(name);
        if (r == n.replaced.end()) views.push_back({name, bytes, package.deflated(name)});
        else views.push_back({name, r->second, nullptr});
    }
    DORVEL_TRY(archive, zip_parts(views));
    return core::write_file_atomically(output, archive);
}

Status normalize_docx_package(DocxPackage& package) {
    DORVEL_TRY(n, normalization_of(package));
    for (std::string_view name : n.removed) package.erase(std::string(name));
    for (auto& [name, bytes] : n.replaced) package.insert_normalized(name, std::move(bytes));
    package.insert("[Content_Types].xml", std::move(n.content_types));
    return {};
}

}  // namespace dorvel::docx
