// Native heading numbering: the cross-reference filter replaces each
// numbered heading's rendered number by a hidden "VQD_NATIVE_HEADING:" run
// holding a JSON record. The records become one nine-level Word list tied
// to the styles "Heading 1" to "Heading 9", so Word draws and renumbers the
// headings itself. Whenever the pass runs, every bookmark of the document and
// of the other word parts also gets a fresh random id, unique across them.
#include <limits>
#include <map>
#include <string>

#include "dorvel/core/json.hpp"
#include "dorvel/core/number_text.hpp"
#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/passes.hpp"

namespace dorvel::docx {
namespace {

constexpr std::string_view kHeadingMarker = "VQD_NATIVE_HEADING:";
// Links the two walks over the document: parse_native_heading_record leaves the level on the
// paragraph, and apply_heading_paragraph_numbering reads and removes it. Word does not know this
// attribute, so it must not stay in the finished document.
constexpr std::string_view kLevelAttribute = "_dorvel_native_level";
constexpr std::string_view kNumberingPart = "word/numbering.xml";

std::optional<std::int64_t> read_integer_attr(const XmlNode& element, std::string_view name) {
    const std::string* value = element.attr(name);
    if (value == nullptr) return std::nullopt;
    auto parsed = core::parse_decimal_i64(*value);
    return parsed.ok() ? std::optional(*parsed) : std::nullopt;
}

// A missing member, a negative number and a value of another type all give nullopt, so each caller
// picks its own fallback: 0 for a level, no vote for a depth.
std::optional<std::uint64_t> non_negative_integer(const core::MetadataValue* value) {
    if (value == nullptr || !value->is_unsigned()) return std::nullopt;
    return value->as_u64();
}

// Accepts a null record, which is how build_level asks about a level that no heading in the
// document uses.
const std::string* string_member(const core::MetadataValue* record, std::string_view key) {
    const core::MetadataValue* value = record != nullptr ? record->get(key) : nullptr;
    return value != nullptr ? value->as_string() : nullptr;
}

// Level 3 gives "%1.%2.%3"; Word replaces each %k by the current number of level k.
std::string default_level_text(std::uint64_t level) {
    std::string text;
    for (std::uint64_t k = 1; k <= level; ++k) {
        if (k > 1) text += '.';
        text += '%';
        text += std::to_string(k);
    }
    return text;
}

XmlNode valued(std::string_view name, std::string_view value) { return new_element(name, {{"w:val", value}}); }

// n counts from 1 as in "Heading 1", while w:ilvl counts from 0. The children are pushed by hand
// in the order the w:lvl schema prescribes, so a new one has to go in at its proper place.
XmlNode build_level(std::uint64_t n, const core::MetadataValue* record, std::uint64_t depth,
                    const std::string& style_id) {
    XmlNode level = new_element("w:lvl");
    set_attr_u64(level, "w:ilvl", n - 1);
    // The filter always writes an integer start; anything else starts at 1
    // rather than put a text Word cannot read into the numbering part.
    const core::MetadataValue* start = record != nullptr ? record->get("start") : nullptr;
    level.children.push_back(valued("w:start", start != nullptr && start->is_integer() ? start->to_json() : "1"));
    level.children.push_back(valued("w:numFmt", "decimal"));
    // Levels below the numbered depth still exist in the list but are tied to no style: with depth
    // 3, levels 4 to 9 get no w:pStyle.
    if (n <= depth) level.children.push_back(valued("w:pStyle", style_id));
    const std::string* suffix = string_member(record, "suffix");
    level.children.push_back(valued("w:suff", suffix != nullptr ? *suffix : "space"));
    const std::string* pattern = string_member(record, "pattern");
    level.children.push_back(valued("w:lvlText", pattern != nullptr ? *pattern : default_level_text(n)));
    level.children.push_back(valued("w:lvlJc", "left"));
    return level;
}

// Ids 0, 4 and 2 give 5. Elements whose id is missing or unreadable are passed over, and with no
// readable id at all the result is none.
std::int64_t next_id_after(const std::vector<XmlNode>& children, std::string_view element, std::string_view attribute,
                           std::int64_t none) {
    std::optional<std::int64_t> largest;
    for (const auto& child : children) {
        if (!child.is_element(element)) continue;
        if (auto id = read_integer_attr(child, attribute)) largest = std::max(largest.value_or(*id), *id);
    }
    if (!largest) return none;
    // An id at the very top of the range cannot be followed; start over at the
    // bottom, which no real document uses.
    return *largest == std::numeric_limits<std::int64_t>::max() ? none : *largest + 1;
}

// ---- scanning ----

// What one walk over the document found: the last error, the first record of
// each level, and every accepted record in document order.
struct NativeHeadingScan {
    std::optional<std::string> error;
    std::map<std::uint64_t, core::MetadataValue> records_by_level;
    std::vector<core::MetadataValue> records;
};

// False (remove) for a marker run, whose record or error it stores; true
// (keep) for every other child of a paragraph.
bool read_native_heading_marker(std::optional<core::MetadataValue>& record, std::optional<std::string>& error,
                                const XmlNode& child) {
    // The run's text has to begin with the marker; a run that merely contains it further on is
    // kept.
    if (!child.is_element("w:r") || !text_starts_with(child, kHeadingMarker)) return true;
    std::string text;
    collect_text(child, text);
    auto parsed = core::read_json(std::string_view(text).substr(kHeadingMarker.size()));
    if (parsed.ok()) {
        // With several markers in one paragraph the last readable record wins, yet an error from
        // any of them stays set and fails the pass.
        record = std::move(parsed).value();
    } else {
        error = "Invalid native heading marker: " + parsed.error().message();
    }
    return false;
}

void parse_native_heading_record(NativeHeadingScan& scan, XmlNode& element) {
    if (element.name != "w:p") return;
    std::optional<core::MetadataValue> record;
    std::optional<std::string> error;
    std::vector<bool> remove;  // sized at the first marker: most paragraphs hold none
    for (std::size_t i = 0; i < element.children.size(); ++i) {
        if (read_native_heading_marker(record, error, element.children[i])) continue;
        // The size is the same each time, so only the first marker really allocates; later calls
        // change nothing.
        remove.resize(element.children.size(), false);
        remove[i] = true;
    }
    if (!remove.empty()) {
        std::size_t index = 0;
        // Erased after the loop, because erasing inside it would shift the positions still to be
        // visited. The counter relies on the predicate seeing each child once, in order.
        std::erase_if(element.children, [&](const XmlNode&) { return remove[index++]; });
    }
    // An error does not stop the walk. It is kept in the scan, and apply_native_heading_numbering
    // turns it into the result once the whole document has been read.
    if (error) scan.error = std::move(error);
    if (!record) return;

    // A missing or non-integer level becomes 0, which the range check then rejects, so a record
    // without a level is an error and not a silent skip.
    const std::uint64_t level = non_negative_integer(record->get("level")).value_or(0);
    if (level < 1 || level > 9) {
        scan.error = "Native DOCX heading level must be between 1 and 9: " + std::to_string(level);
        return;
    }
    // Copies the record, which is still needed below. If the level is already known, the stored
    // one stays, and its start, suffix and pattern define the level in build_level.
    auto [stored, is_new] = scan.records_by_level.try_emplace(level, *record);
    if (!is_new) {
        const core::MetadataValue* a = stored->second.get("pattern");
        const core::MetadataValue* b = record->get("pattern");
        // Two records agree if both lack a pattern or both hold equal ones. One Word list level
        // has a single template, so "%1.%2" beside "%1-%2" on level 2 cannot be drawn and is an
        // error.
        const bool same = (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && *a == *b);
        if (!same) {
            scan.error = "Native DOCX heading level " + std::to_string(level) + " has inconsistent numbering templates";
            return;
        }
    }
    set_attr_u64(element, kLevelAttribute, level);
    scan.records.push_back(std::move(*record));
}

void collect_native_heading_records(XmlNode& node, NativeHeadingScan& scan) {
    for_each_element(node, [&](XmlNode& e) { parse_native_heading_record(scan, e); });
}

void apply_heading_paragraph_numbering(XmlNode& node, const std::map<std::string, std::uint64_t>& heading_styles,
                                       std::int64_t num_id) {
    for_each_element(node, [&](XmlNode& paragraph) {
        if (paragraph.name != "w:p") return;
        std::optional<std::uint64_t> level;
        if (const std::string* value = paragraph.attr(kLevelAttribute)) {
            // Levels below 1 are ignored, so the subtraction of 1 further down cannot wrap around
            // in the unsigned type.
            if (auto parsed = core::parse_decimal_u64(*value); parsed.ok() && *parsed >= 1) level = *parsed;
            paragraph.remove_attr(kLevelAttribute);
        }
        if (level) {
            XmlNode& properties = ensure_child_ordered(paragraph, "w:pPr");
            XmlNode& numbering = ensure_child_ordered(properties, "w:numPr");
            set_attr_i64(ensure_child_ordered(numbering, "w:numId"), "w:val", num_id);
            // Both values count from 0: a level 2 heading gets w:ilvl 1 and w:outlineLvl 1.
            set_attr_u64(ensure_child_ordered(numbering, "w:ilvl"), "w:val", *level - 1);
            set_attr_u64(ensure_child_ordered(properties, "w:outlineLvl"), "w:val", *level - 1);
            return;
        }
        const auto style = paragraph_style_id(paragraph.children);
        if (style && heading_styles.contains(std::string(*style))) {
            // A heading without a record (unnumbered, deeper than the
            // numbered depth) must not show the style's list number.
            XmlNode& properties = ensure_child_ordered(paragraph, "w:pPr");
            // In Word a numId of 0 on the paragraph switches off the numbering that its style
            // would bring.
            set_attr(ensure_child_ordered(ensure_child_ordered(properties, "w:numPr"), "w:numId"), "w:val", "0");
        }
    });
}

}  // namespace

// ---- bookmark ids ----

std::uint64_t BookmarkIdGenerator::next() {
    // A xorshift step: each result depends only on the state before it, so one seed yields one
    // sequence. A state of 0 would stay 0 for good, which is why both seed functions below turn 0
    // into 1.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder is 0 to 2147483646, so the id is 1 to 2147483647 and fits a positive signed
    // 32-bit integer.
    return state % 2147483647u + 1;
}

std::optional<std::uint64_t> fixed_bookmark_seed(const platform::Environment& env) {
    auto text = env.var(kBookmarkSeedVariable);
    if (!text) return std::nullopt;
    auto parsed = core::parse_decimal_u64(*text);
    // Unreadable text counts as unset, not as an error; the caller then gets no fixed seed.
    if (!parsed.ok()) return std::nullopt;
    return *parsed == 0 ? 1 : *parsed;
}

std::uint64_t bookmark_seed(std::optional<std::uint64_t> given) {
    // The pass reads no clock: a build draws the seed from its inputs, so
    // that two builds of one manuscript give the same file byte for byte.
    if (!given || *given == 0) return 1;
    return *given;
}

namespace {

void collect_bookmark_ids(const XmlNode& node, std::set<std::string>& used_ids) {
    for_each_element(node, [&](const XmlNode& e) {
        // Ends are collected too: an end without a start keeps its old id, and no new id may fall
        // on it.
        if (e.name != "w:bookmarkStart" && e.name != "w:bookmarkEnd") return;
        if (const std::string* id = e.attr("w:id")) used_ids.insert(*id);
    });
}

// The word parts whose bookmarks are renumbered besides the document.
std::vector<std::string> bookmark_part_names(const DocxPackage& package) {
    // The names are copied out before anything is replaced, so no walk over the package's parts is
    // under way while they change.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : package.parts()) {
        // The document is left out because its tree is already parsed and renumbered separately.
        // Relationship parts drop out by their ".rels" ending.
        if (name.size() >= 5 && name.starts_with("word/") && name.ends_with(".xml") && name != "word/document.xml" &&
            name != "word/styles.xml") {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

void renumber_part_bookmarks(XmlNode& tree, std::set<std::string>& used_ids, BookmarkIdGenerator& generator) {
    // The map belongs to one tree: id "0" in the document and id "0" in the footnotes are
    // different bookmarks and get different new ids, while a start and its end in one tree stay
    // paired.
    std::map<std::string, std::string> id_map;
    for_each_element(tree, [&](const XmlNode& e) {
        if (e.name != "w:bookmarkStart") return;
        const std::string* id = e.attr("w:id");
        if (id == nullptr || id_map.contains(*id)) return;
        std::string candidate;
        do {
            candidate = std::to_string(generator.next());
        } while (used_ids.contains(candidate));
        used_ids.insert(candidate);
        id_map.emplace(*id, std::move(candidate));
    });
    // A second walk, because the ids must be read in full before any is overwritten; otherwise a
    // new id could be taken for an old one.
    for_each_element(tree, [&](XmlNode& e) {
        if (e.name != "w:bookmarkStart" && e.name != "w:bookmarkEnd") return;
        const std::string* id = e.attr("w:id");
        if (id == nullptr) return;
        auto mapped = id_map.find(*id);
        // An end whose id belongs to no start in this tree is not in the map and stays as it is.
        if (mapped != id_map.end()) set_attr(e, "w:id", mapped->second);
    });
}

namespace {

// Works in two rounds: first the ids of the document and all parts are gathered, then the trees
// are rewritten. Drawing ids earlier could hit one in a part not yet read.
Status renumber_bookmarks(DocxPackage& package, XmlNode& document, std::optional<std::uint64_t> fixed_seed) {
    std::set<std::string> used_ids;
    collect_bookmark_ids(document, used_ids);
    std::vector<std::pair<std::string, XmlNode>> parts;
    for (const std::string& name : bookmark_part_names(package)) {
        DORVEL_TRY(tree, parse_docx_part(package, name));
        // A part without bookmarks is not written back, so its bytes stay untouched.
        if (!contains_element(tree, "w:bookmarkStart") && !contains_element(tree, "w:bookmarkEnd")) continue;
        collect_bookmark_ids(tree, used_ids);
        parts.emplace_back(name, std::move(tree));
    }
    // One generator serves all trees, the document first and then the parts in package order.
    // Changing that order changes the ids a given seed produces.
    BookmarkIdGenerator generator{bookmark_seed(fixed_seed)};
    renumber_part_bookmarks(document, used_ids, generator);
    for (auto& [name, tree] : parts) {
        renumber_part_bookmarks(tree, used_ids, generator);
        replace_docx_part(package, name, tree);
    }
    return {};
}

}  // namespace

Status apply_native_heading_numbering(DocxPackage& package, XmlNode& document, std::vector<XmlNode>& styles,
                                      std::optional<std::uint64_t> fixed_seed) {
    NativeHeadingScan scan;
    collect_native_heading_records(document, scan);
    // Reported before the numbering part or the styles are touched; by now the marker runs are
    // already gone from the document.
    if (scan.error) return Error(*scan.error);
    if (scan.records.empty() && !scan.records_by_level.empty()) {
        return Error("Native heading records were lost during finalization");
    }
    if (!scan.records.empty()) {
        DORVEL_TRY(numbering, parse_docx_part(package, kNumberingPart));
        const std::int64_t abstract_id = next_id_after(numbering.children, "w:abstractNum", "w:abstractNumId", 0);
        // Starts at 1 where abstract ids may start at 0, because numId 0 means "no numbering" in
        // Word.
        const std::int64_t num_id = next_id_after(numbering.children, "w:num", "w:numId", 1);
        std::optional<std::uint64_t> largest_depth;
        for (const auto& record : scan.records) {
            if (auto depth = non_negative_integer(record.get("depth"))) {
                largest_depth = std::max(largest_depth.value_or(*depth), *depth);
            }
        }
        // The deepest depth in any record counts for the whole list: depths 2 and 4 give 4. If no
        // record has a usable depth, all nine levels are tied to their styles.
        const std::uint64_t depth = largest_depth.value_or(9);

        XmlNode abstract = new_element("w:abstractNum");
        set_attr_i64(abstract, "w:abstractNumId", abstract_id);
        abstract.children.push_back(valued("w:multiLevelType", "multilevel"));
        abstract.children.push_back(valued("w:name", "Dorvel native headings"));
        std::map<std::string, std::uint64_t> heading_styles;
        for (std::uint64_t n = 1; n <= 9; ++n) {
            const auto index = find_style_index(styles, "Heading " + std::to_string(n));
            // All nine styles must exist, even those deeper than the numbered depth, because
            // heading_styles needs their ids to suppress stray numbers.
            if (!index) return Error("Reference DOCX is missing Heading " + std::to_string(n));
            XmlNode& style = styles[*index];
            const std::string* id_attr = style.attr("w:styleId");
            const std::string style_id = id_attr != nullptr ? *id_attr : std::string();
            heading_styles[style_id] = n;
            auto record = scan.records_by_level.find(n);
            abstract.children.push_back(
                build_level(n, record != scan.records_by_level.end() ? &record->second : nullptr, depth, style_id));
            // The link runs both ways: build_level names the style in the level, and here the
            // style names the list and the level. Both use the same depth test and have to change
            // together.
            if (n <= depth) {
                XmlNode& style_numbering = ensure_child_ordered(ensure_child_ordered(style, "w:pPr"), "w:numPr");
                set_attr_u64(ensure_child_ordered(style_numbering, "w:ilvl"), "w:val", n - 1);
                set_attr_i64(ensure_child_ordered(style_numbering, "w:numId"), "w:val", num_id);
            }
        }
        // The schema wants each w:abstractNum before the first w:num. With no w:num present,
        // find_if returns the end and the insert appends.
        auto first_num = std::find_if(numbering.children.begin(), numbering.children.end(),
                                      [](const XmlNode& c) { return c.is_element("w:num"); });
        numbering.children.insert(first_num, std::move(abstract));
        XmlNode num = new_element("w:num");
        set_attr_i64(num, "w:numId", num_id);
        XmlNode abstract_ref = new_element("w:abstractNumId");
        set_attr_i64(abstract_ref, "w:val", abstract_id);
        num.children.push_back(std::move(abstract_ref));
        numbering.children.push_back(std::move(num));
        // Stored before the bookmarks are renumbered, because that step parses this part again
        // from the package and would otherwise see the old list.
        replace_docx_part(package, kNumberingPart, numbering);

        apply_heading_paragraph_numbering(document, heading_styles, num_id);
    }
    // Runs without any heading record too, so bookmark ids are renewed on each successful call.
    return renumber_bookmarks(package, document, fixed_seed);
}

}  // namespace dorvel::docx
