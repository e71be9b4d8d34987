// A DOCX held in memory as its parts: the name and decompressed bytes of
// every ZIP entry. Passes take XML parts out as trees and put them back; the
// package is written as a whole, with deterministic ZIP settings, so equal
// packages give byte-identical files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/docx/xml_node.hpp"
#include "dorvel/error.hpp"

namespace dorvel::docx {

// The 56-byte XML declaration (with its line feed) that begins every part
// this layer serializes.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A part's bytes deflated as the package writer deflates every part (a raw
// stream at level 6 with the largest window and memory level), with the
// checksum and size of those bytes. A part stored with its stream is copied
// into the archive without being deflated again.
struct DeflatedStream {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// The stream the writer would make of `bytes`. Errors: "Cannot deflate: {}"
// with zlib's message.
Result<DeflatedStream> deflate_stream(std::string_view bytes);
// The zlib build that makes the streams; a stream made by another build may
// differ in its bytes.
std::string_view deflate_library_version();

class DocxPackage {
public:
    // Names are the ZIP entry names exactly as stored ("word/document.xml"),
    // iterated in ascending byte order: the order parts are written in.
    using Parts = std::map<std::string, std::string, std::less<>>;

    bool contains(std::string_view name) const { return parts_.find(name) != parts_.end(); }
    const std::string* find(std::string_view name) const;
    // Adds a part or replaces the bytes of an existing one.
    void insert(std::string_view name, std::string bytes);
    // The same, for bytes already as writing the package normalises them
    // (written from a tree that reads back as it is), so the writer need not
    // read them again.
    void insert_normalized(std::string_view name, std::string bytes);
    bool is_normalized(std::string_view name) const { return normalized_.contains(name); }
    bool erase(std::string_view name);
    // Adds a part or replaces its bytes, with the stream deflate_stream made
    // of them. insert and erase drop the stream, and the writer copies it
    // only while the part's bytes have its size and checksum (deflating them
    // afresh otherwise), so a part replaced later is never written from a
    // stale stream.
    void insert_deflated(std::string_view name, std::string bytes, std::shared_ptr<const DeflatedStream> stream);
    const DeflatedStream* deflated(std::string_view name) const;

    const Parts& parts() const { return parts_; }
    std::size_t size() const { return parts_.size(); }

private:
    Parts parts_;
    std::set<std::string, std::less<>> normalized_;
    std::map<std::string, std::shared_ptr<const DeflatedStream>, std::less<>> deflated_;
};

// How much a package may hold once decompressed. A few kilobytes of ZIP can
// claim gigabytes (a "ZIP bomb"); the bounds make such input fail with a
// clear error long before memory runs out. Word itself refuses documents
// past 512 MB, so the defaults leave real manuscripts ample room.
struct DocxReadLimits {
    std::uint64_t max_part_bytes = 512ull << 20;
    std::uint64_t max_total_bytes = 2ull << 30;
    // A classic ZIP directory holds at most 65,535 entries; a package past
    // that is refused before any entry is looked at.
    std::uint64_t max_entries = 65535;
};

// Reads every entry (UTF-8 or CP437 names, stored or deflated, CRC-checked;
// a later duplicate replaces an earlier one). Errors: "DOCX not found: {}",
// "Invalid DOCX ZIP package", or the entry's read error.
Result<DocxPackage> read_docx_package(const std::filesystem::path& path, const DocxReadLimits& limits = {});

// A DOCX opened for reading single entries, for scans that need a few parts
// of a package and must not inflate the rest (media, fonts). The limits hold
// for each entry and for everything read through one archive.
class DocxArchive {
public:
    // Errors as read_docx_package's: "DOCX not found: {}", "Invalid DOCX ZIP
    // package".
    static Result<DocxArchive> open(const std::filesystem::path& path, const DocxReadLimits& limits = {});

    DocxArchive(DocxArchive&&) noexcept;
    DocxArchive& operator=(DocxArchive&&) noexcept;
    ~DocxArchive();

    // The entry names in archive order.
    Result<std::vector<std::string>> names() const;
    // The entry's bytes. Errors: "Cannot read DOCX entry {}: {}" when it is
    // absent, cannot be opened (an unsupported method), fails to inflate or
    // to check, or passes a limit.
    Result<std::string> read(std::string_view name);
    // As read, but an entry that is absent or that the reader cannot open
    // gives nothing; one that opens and then fails to read is an error.
    Result<std::optional<std::string>> read_if_present(std::string_view name);
    // Inflates every entry once, keeping nothing, and holds the limits
    // against what is actually inflated (each entry, and all together): the
    // whole package is known to be within bounds before another reader (the
    // engine) takes it. Gives each entry's inflated size by name (a later
    // duplicate's). Errors as read's.
    Result<std::map<std::string, std::uint64_t>> check_all_entries() const;
    // Writes a ZIP holding every entry but the `dropped` ones: those named in
    // `replaced` with the given bytes (deflated), the others copied as stored,
    // without inflating them again; an entry named in `renamed` (by its
    // name here) is written under the name it gives. Errors: "Cannot write
    // DOCX copy {}: {}".
    Status write_copy(const std::filesystem::path& output, const std::map<std::string, std::string>& replaced,
                      const std::set<std::string>& dropped,
                      const std::map<std::string, std::string>& renamed = {}) const;

private:
    struct State;
    explicit DocxArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The same for a DOCX held in memory (the bytes must outlive the call only).
Result<DocxPackage> read_docx_package_bytes(std::string_view bytes, const DocxReadLimits& limits = {});

// The part's tree. Errors: "DOCX is missing {}"; "Cannot parse DOCX part {}"
// over the XML error.
Result<XmlNode> parse_docx_part(const DocxPackage& package, std::string_view name);
// Stores the declaration and the serialization of `root` under `name`,
// marked as normalised when the serialization reads back as it is.
void replace_docx_part(DocxPackage& package, std::string_view name, const XmlNode& root);
// Hands a part's tree on to a pass that goes on with the package and writes
// the part itself, once, after its own changes: when the part written from
// the tree would read back as that very tree, the part is left empty and the
// tree returned; otherwise the part is written as replace_docx_part writes
// it and nothing is returned.
std::optional<XmlNode> hand_over_docx_part(DocxPackage& package, std::string_view name, XmlNode root);

// Writes the finished DOCX: drops empty note relationship parts, normalises
// the WordprocessingML parts not stored normalised already, rebuilds
// "[Content_Types].xml", then zips. The package itself is not changed. The
// output is replaced atomically.
Status write_docx_package(const DocxPackage& package, const std::filesystem::path& output);
// Changes `package` as write_docx_package changes what it writes, so that
// the package in memory holds exactly the parts the written file would read
// back as: a later step can go on from it without the file.
Status normalize_docx_package(DocxPackage& package);
// Zips the parts exactly as they are (no normalisation) and writes the file.
Status write_docx_zip(const DocxPackage& package, const std::filesystem::path& output);
// The ZIP bytes write_docx_zip writes: entries in name order, deflate level
// 6, DOS time 1980-01-01 00:00, Unix mode 0644.
Result<std::string> docx_zip_bytes(const DocxPackage& package);

// Rebuilds the content-types tree from the old one and the names of the
// parts present (in name order).
XmlNode rebuild_content_types(const XmlNode& old_root, const std::vector<std::string_view>& part_names);

// The names (in the given order) of the parts re-serialized on writing.
std::vector<std::string> normalized_part_names(const std::vector<std::string>& names);
bool is_normalized_part_name(std::string_view name);

// The largest N of an "Id" attribute "rId"N among the direct children.
std::optional<std::uint64_t> max_relationship_id(const std::vector<XmlNode>& children);
// "rId" followed by the smallest n from 1 up that no child of the
// relationships root uses as its "Id".
std::string first_free_relationship_id(const XmlNode& relationships);

// Sort predicates (a before b) for stable sorts of keys: numeric texts first
// by value, then the rest by bytes; all-digit texts first, each group by bytes.
bool compare_numeric_keys(std::string_view a, std::string_view b);
bool compare_digits_first(std::string_view a, std::string_view b);

// x with two decimals, trailing zeros and point removed, then "pt".
std::string format_trimmed_number(double x);

}  // namespace dorvel::docx
