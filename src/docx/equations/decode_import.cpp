// The front matter of an imported manuscript: what a build stored, checked
// against what the document prints now, else what Pandoc and the document
// properties hold.
#include <algorithm>
#include <array>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/json.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/core/yaml.hpp"
#include "dorvel/docx/equations/import.hpp"

namespace dorvel::docx::equations {
namespace {

using core::MetadataValue;

// Cuts at the last colon, so "w:body" gives "body", and a name without a colon comes back whole.
// The result is a view into the caller's string.
std::string_view local_name(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The name of the element a start tag opens ("<w:body>" gives "w:body").
std::string_view tag_name(std::string_view tag) {
    // The min keeps an empty tag legal, since remove_prefix past the end of a view is undefined.
    tag.remove_prefix(std::min<std::size_t>(1, tag.size()));
    return tag.substr(0, tag.find_first_of(" \t\r\n/>"));
}

// The groups whose paragraphs' text is the value of a front-matter key, in
// the order they print.
struct TextGroup {
    // The group finds the printed text and its stored digest, while the key names the front-matter
    // entry to change; the two are equal in the whole table below.
    std::string_view group, key;
};
constexpr std::array<TextGroup, 5> kTextGroups = {{
    {"title", "title"},
    {"subtitle", "subtitle"},
    {"date", "date"},
    {"abstract-title", "abstract-title"},
    {"abstract", "abstract"},
}};

// A group's printed text as a value: its paragraphs (one line each) as
// paragraphs of Markdown.
std::string paragraphs_text(std::string_view printed) {
    // Blank lines vanish and the rest are joined by one empty line: "One\n\n Two " gives
    // "One\n\nTwo".
    std::string out;
    std::size_t at = 0;
    while (at < printed.size()) {
        std::size_t end = printed.find('\n', at);
        if (end == std::string_view::npos) end = printed.size();
        const std::string_view line = core::trim_unicode(printed.substr(at, end - at));
        if (!line.empty()) {
            if (!out.empty()) out += "\n\n";
            out += line;
        }
        // On a last line without a newline, end is the text's size, so this steps past it and ends
        // the loop.
        at = end + 1;
    }
    return out;
}

// The keywords a printed keywords line lists: the label the build typed
// before them ("Keywords: ") goes; they are separated by commas or
// semicolons, Latin or Chinese.
MetadataValue keyword_list(std::string_view printed) {
    std::string text = paragraphs_text(printed);
    for (std::string_view colon : {": ", "：", ":"}) {
        // The offset counts bytes, and a colon at 40 or later is taken as part of a keyword rather
        // than the end of a label. In "Keywords: a, b" the colon is at 8, which leaves "a, b".
        if (const auto at = text.find(colon); at != std::string::npos && at < 40) {
            text = text.substr(at + colon.size());
            break;
        }
    }
    MetadataValue list = MetadataValue::array();
    std::size_t at = 0;
    // The <= allows one more pass when the text ends in a separator; that pass finds an empty
    // item, adds nothing and stops.
    while (at <= text.size()) {
        std::size_t end = text.size(), width = 0;
        // Finds the separator nearest to at, whichever kind it is, so mixed lists such as "a; b、c"
        // split into three. The width is kept because the Chinese separators take several bytes.
        for (std::string_view separator : {",", ";", "，", "；", "、"}) {
            const auto found = text.find(separator, at);
            if (found != std::string::npos && found < end) end = found, width = separator.size();
        }
        const std::string_view item = core::trim_unicode(std::string_view(text).substr(at, end - at));
        if (!item.empty()) list.as_array()->emplace_back(std::string(item));
        // A width of zero means no separator was left, so the item just handled was the last.
        if (width == 0) break;
        at = end + width;
    }
    return list;
}

// Returns a pointer into properties.custom, valid while that container is unchanged, or null when
// no property has the name. The first match wins.
const std::string* custom_property(const ImportProperties& properties, std::string_view name) {
    for (const auto& [key, text] : properties.custom) {
        if (key == name) return &text;
    }
    return nullptr;
}

// A missing value and a value that is not a boolean both count as false.
bool is_true(const MetadataValue* value) { return value != nullptr && value->as_bool() && *value->as_bool(); }

// Borrows everything it names, so the values and strings behind it must outlive it;
// imported_markdown keeps them as locals and arguments during the calls.
struct FrontMatterSources {
    const ImportProperties& properties;
    const MetadataValue& pandoc;  // the front matter Pandoc wrote, report taken out
    const MetadataValue& report;  // the filters' report (a mapping, or null)
    std::string_view document, markdown;
};

// Pandoc's Markdown as its YAML front matter (empty when there is none) and
// the body after it.
std::pair<std::string_view, std::string_view> split_front_matter(std::string_view markdown) {
    if (!markdown.starts_with("---\n")) return {{}, markdown};
    // The search starts at the newline that ends the opening fence, so an empty block "---\n---\n"
    // is recognised too. For "---\na: 1\n---\nX" end is 8, the YAML is "a: 1\n" and the body
    // starts at 13.
    const auto end = markdown.find("\n---\n", 3);
    if (end == std::string_view::npos) return {{}, markdown};
    std::string_view body = markdown.substr(end + 5);
    while (body.starts_with('\n')) body.remove_prefix(1);
    return {markdown.substr(4, end - 3), body};
}

// The stored front matter, with what the document prints differently now.
MetadataValue checked_stored(const FrontMatterSources& sources, const DecodeWarning& say) {
    // The caller must have checked that a stored front matter exists, because the optional is
    // dereferenced here without a test.
    const StoredFrontMatter& stored = *sources.properties.stored;
    const PrintedGroups& printed = sources.properties.printed;
    MetadataValue front = stored.front_matter;
    // A group present on one side alone counts as changed, and one absent from both does not.
    // Otherwise digests are compared, because the stored record keeps a digest of each printed
    // group and not its text.
    auto changed = [&](std::string_view group) {
        const auto now = printed.find(group);
        const auto then = stored.printed.find(group);
        const bool printed_now = now != printed.end(), printed_then = then != stored.printed.end();
        if (printed_now != printed_then) return true;
        return printed_now && printed_digest(now->second) != then->second;
    };
    auto warn_changed = [&](std::string_view what, std::string_view outcome) {
        say("[WARN] The " + std::string(what) + " of " + std::string(sources.document) +
            " was changed after it was built; " + std::string(outcome));
    };
    for (const auto& [group, key] : kTextGroups) {
        if (!changed(group)) continue;
        const auto now = printed.find(group);
        if (now == printed.end()) {
            front.as_object()->remove(key);
            warn_changed(key, std::string(sources.markdown) + " leaves out its " + std::string(key));
            continue;
        }
        // Replaces the stored value with plain printed text. Groups that did not change are
        // skipped above, which is how they keep the Markdown they were written with.
        front.as_object()->insert(std::string(key), MetadataValue(paragraphs_text(now->second)));
        warn_changed(key, std::string(sources.markdown) + " takes the text it shows now, without its formatting");
    }
    // Keywords are kept out of the table because their value is a list, which keyword_list splits
    // from the printed line.
    if (changed("keywords")) {
        const auto now = printed.find("keywords");
        if (now == printed.end()) {
            front.as_object()->remove("keywords");
        } else {
            front.as_object()->insert("keywords", keyword_list(now->second));
        }
        warn_changed("keywords", std::string(sources.markdown) + " takes those it shows now");
    }
    // Changed authors are reported but not decoded: the stored entry stays in front as it was.
    if (changed("authors")) {
        warn_changed("author block", std::string(sources.markdown) +
                                         " keeps the authors it was built with; carry the changes over by hand");
    }
    return front;
}

// A document no build of ours stored a front matter in: what Pandoc read,
// with what the document properties add.
MetadataValue from_document(const FrontMatterSources& sources, const DecodeWarning& say) {
    // Anything but a mapping is replaced by an empty one, so that the object taken on the next
    // line exists.
    MetadataValue front = sources.pandoc.is_object() ? sources.pandoc : MetadataValue::object();
    core::MetadataObject& keys = *front.as_object();
    // Keywords that Pandoc read take precedence over the document property, which merely fills a
    // gap.
    if (!keys.contains("keywords") && sources.properties.keywords) {
        MetadataValue list = keyword_list(*sources.properties.keywords);
        // A property holding nothing but separators gives an empty list, and then no key is
        // written.
        if (!list.as_array()->empty()) keys.insert("keywords", std::move(list));
    }
    // An older build named its bibliography among the properties.
    const std::string* bibliography = custom_property(sources.properties, "bibliography");
    const bool listed = is_true(sources.report.is_object() ? sources.report.get("bibliography") : nullptr);
    // A bibliography Pandoc already gave is left alone. The hint below appears when neither source
    // names a file and the filters' report says there is a reference list.
    if (!keys.contains("bibliography") && bibliography != nullptr && !bibliography->empty()) {
        keys.insert("bibliography", MetadataValue(*bibliography));
    } else if (listed && !keys.contains("bibliography")) {
        say("[INFO] " + std::string(sources.document) +
            " holds a reference list but names no bibliography file: add \"bibliography: <file>\" to the front "
            "matter of " +
            std::string(sources.markdown) + ", so that the citations print again");
    }
    return front;
}

}  // namespace

// Fills custom, stored, language and keywords, but not printed. That must be set before
// imported_markdown compares a stored front matter, or the groups recorded at build time would
// look removed.
Result<ImportProperties> read_import_properties(DocxArchive& archive) {
    ImportProperties out;
    DORVEL_TRY(custom, archive.read_if_present(kCustomPropertiesPart));
    if (custom) {
        auto properties = read_custom_properties(*custom);
        // A part that does not read is nobody's record: the import goes on
        // without it, as Word would.
        if (properties.ok()) out.custom = std::move(properties).value();
        // Has to follow the assignment to out.custom, since the stored front matter is looked up
        // in those properties.
        DORVEL_TRY(stored, stored_front_matter(out.custom));
        out.stored = std::move(stored);
    }
    DORVEL_TRY(core, archive.read_if_present(kCorePropertiesPart));
    if (core) {
        auto root = parse_xml_part(*core);
        // A core part that does not parse is passed over, leaving language and keywords unset,
        // whereas a failure to read it from the archive is returned.
        if (root.ok()) {
            for (const XmlNode& child : root->children) {
                if (!child.is_element()) continue;
                std::string text;
                for (const XmlNode& t : child.children) {
                    if (t.is_text()) text += t.text;
                }
                const std::string trimmed(core::trim_unicode(text));
                // Blank elements are skipped, so they cannot overwrite an earlier value; among
                // repeated non-blank ones the last wins.
                if (trimmed.empty()) continue;
                if (local_name(child.name) == "language") out.language = trimmed;
                if (local_name(child.name) == "keywords") out.keywords = trimmed;
            }
        }
    }
    return out;
}

// Wraps the fragment in the document's own start tags so that it parses as a whole part, with any
// namespace declarations those tags carry in scope. The closing tags are derived from them:
// "<w:document ...>" and "<w:body>" give "</w:body></w:document>".
Result<PrintedGroups> printed_front_matter_of(std::string_view root_tag, std::string_view body_tag,
                                              std::string_view fragment) {
    std::string xml(root_tag);
    xml += body_tag;
    xml += fragment;
    xml += "</" + std::string(tag_name(body_tag)) + "></" + std::string(tag_name(root_tag)) + ">";
    DORVEL_TRY(root, parse_xml_part(xml));
    for (const XmlNode& child : root.children) {
        if (child.is_element() && local_name(child.name) == "body") return printed_front_matter(child);
    }
    // Without a body directly under the root there are no printed groups, which is not an error.
    return PrintedGroups{};
}

Status restore_pictures(const std::filesystem::path& document, const ImportCopy& copy,
                        const std::filesystem::path& work_dir) {
    if (copy.stand_ins.empty()) return {};
    DORVEL_TRY(archive, DocxArchive::open(document, kImportLimits));
    for (const std::string& name : copy.stand_ins) {
        // Drops the first five characters of the entry name, so "word/media/a.png" becomes
        // "media/a.png" under work_dir. A name shorter than five would make substr throw.
        const std::filesystem::path extracted = work_dir / std::string_view(name).substr(5);
        std::error_code ec;
        // Replaces files that already exist in work_dir and creates none for the others. The
        // error_code overload turns a failed lookup into a skip instead of an exception.
        if (!std::filesystem::is_regular_file(extracted, ec)) continue;
        const auto renamed = copy.renamed_media.find(name);
        // The copy may call a picture by another name than the document does; renamed_media maps
        // back to the entry to read from the document.
        DORVEL_TRY(bytes, archive.read(renamed != copy.renamed_media.end() ? renamed->second : name));
        DORVEL_TRY_STATUS(core::write_file_atomically(extracted, bytes));
    }
    return {};
}

// Maps reference kinds to their words, so a figPrefix of "Fig." gives an object with "fig" set to
// "Fig.". When no property holds a word the result is an empty string, not an empty JSON object.
std::string reference_prefixes_json(const ImportProperties& properties) {
    MetadataValue prefixes = MetadataValue::object();
    for (auto [kind, name] :
         {std::pair{"fig", "figPrefix"}, {"tbl", "tblPrefix"}, {"eq", "eqnPrefix"}, {"sec", "secPrefix"}}) {
        const std::string* word = custom_property(properties, name);
        if (word != nullptr && !core::trim_unicode(*word).empty()) {
            prefixes.as_object()->insert(kind, MetadataValue(std::string(core::trim_unicode(*word))));
        }
    }
    return prefixes.as_object()->empty() ? std::string() : core::write_json(prefixes);
}

Result<std::string> imported_markdown(const ImportedMarkdown& in, const DecodeWarning& say) {
    const auto [yaml, body] = split_front_matter(in.pandoc);
    auto read = core::load_yaml_metadata(yaml);
    if (!read.ok()) return Error("Cannot read the front matter Pandoc wrote").caused_by(read.error());
    MetadataValue pandoc = std::move(read).value();
    // Takes the report out before pandoc is used as front matter, so it cannot end up in the
    // written Markdown. Without a report the value is null.
    const MetadataValue report = pandoc.as_object()->remove(kImportReportKey).value_or(MetadataValue());
    const FrontMatterSources sources{in.properties, pandoc, report, in.document, in.markdown};
    // The language decides the base style of the rebuild (Chinese captions
    // and numbering); a build given --lang names it only in the properties.
    MetadataValue front = in.properties.stored ? checked_stored(sources, say) : from_document(sources, say);
    // The items a reference manager's plugin cited, in the file the import
    // filter wrote: named beside any bibliography the document named.
    if (const MetadataValue* file = report.is_object() ? report.get("references") : nullptr;
        file && file->as_string()) {
        core::MetadataObject& keys = *front.as_object();
        // Works on a copy, which stays intact while the insert below replaces the entry.
        MetadataValue named = keys.find("bibliography") ? *keys.find("bibliography") : MetadataValue();
        // Brings the entry to list form: a single string is wrapped, and anything else that is not
        // a list is dropped.
        if (named.is_string()) named = MetadataValue(core::MetadataArray{named});
        if (!named.is_array()) named = MetadataValue(core::MetadataArray{});
        named.as_array()->push_back(*file);
        // A lone file is written as a plain string. With "refs.bib" already named and "cited.json"
        // from the report, the value is a list of both, in that order.
        keys.insert("bibliography", named.as_array()->size() == 1 ? named.as_array()->front() : named);
    }
    // Applies to stored and Pandoc front matter alike, and a lang key already there wins over the
    // property.
    if (in.properties.language && !front.as_object()->contains("lang")) {
        front.as_object()->insert("lang", MetadataValue(*in.properties.language));
    }
    if (front.as_object()->empty()) return std::string(body);
    // The closing fence needs a line of its own, so this relies on the YAML text ending in a
    // newline.
    return "---\n" + core::write_yaml_metadata(front) + "---\n\n" + std::string(body);
}

// Accepts the two shapes imported_markdown can write, a string or a list. Front matter that is
// absent or does not load gives an empty result, and list items that are not strings are skipped.
std::vector<std::string> named_bibliographies(std::string_view markdown) {
    std::vector<std::string> out;
    auto front = core::load_yaml_metadata(split_front_matter(markdown).first);
    const MetadataValue* named = front.ok() && front->is_object() ? front->get("bibliography") : nullptr;
    if (named == nullptr) return out;
    if (const std::string* one = named->as_string()) out.push_back(*one);
    if (const core::MetadataArray* list = named->as_array()) {
        for (const MetadataValue& item : *list) {
            if (const std::string* text = item.as_string()) out.push_back(*text);
        }
    }
    return out;
}

}  // namespace dorvel::docx::equations
