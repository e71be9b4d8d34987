#include "plugin_citations.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "dorvel/core/json.hpp"
#include "dorvel/core/metadata_value.hpp"
#include "dorvel/core/unicode_text.hpp"

namespace dorvel::docx::equations {

namespace {

using core::MetadataValue;

// The words of an instruction, upper-cased.
std::vector<std::string> upper_words(std::string_view instruction) {
    std::vector<std::string> words;
    std::string word;
    for (char c : instruction) {
        if (c == '{') break;  // the data begins
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

const MetadataValue* member(const MetadataValue& object, std::string_view key) {
    return object.is_object() ? object.get(key) : nullptr;
}

// The first author's (else editor's) family name, or the literal name.
std::string first_name(const MetadataValue& data) {
    for (const char* role : {"author", "editor"}) {
        const MetadataValue* names = member(data, role);
        if (names == nullptr || names->as_array() == nullptr || names->as_array()->empty()) continue;
        const MetadataValue& name = names->as_array()->front();
        for (const char* part : {"family", "literal"}) {
            if (const MetadataValue* text = member(name, part); text != nullptr && text->as_string()) {
                return *text->as_string();
            }
        }
    }
    return {};
}

// The year the item was issued: the first date part, else the first four
// digits of its raw or literal date.
std::string issued_year(const MetadataValue& data) {
    const MetadataValue* issued = member(data, "issued");
    if (issued == nullptr) return {};
    if (const MetadataValue* parts = member(*issued, "date-parts");
        parts && parts->as_array() && !parts->as_array()->empty()) {
        const MetadataValue& first = parts->as_array()->front();
        if (first.as_array() && !first.as_array()->empty()) {
            const MetadataValue& year = first.as_array()->front();
            if (auto n = year.as_i64()) return std::to_string(*n);
            if (const std::string* text = year.as_string()) return *text;
        }
    }
    for (const char* form : {"raw", "literal"}) {
        const MetadataValue* text = member(*issued, form);
        if (text == nullptr || !text->as_string()) continue;
        const std::string& s = *text->as_string();
        for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
            if (std::isdigit(static_cast<unsigned char>(s[i])) && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
                std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
                std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
                return s.substr(i, 4);
            }
        }
    }
    return {};
}

// Letters and digits in ASCII lower case.
std::string key_text(std::string_view text) {
    std::string out;
    for (char c : core::to_ascii_transliterated(text)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// What makes two cited items one: the plugin's URI of the item, else its
// data without the identifier the plugin gave it in this one citation
// (Mendeley numbers the items of each citation from ITEM-1).
std::string identity_of(const MetadataValue& item, const MetadataValue& data) {
    for (const char* key : {"uris", "uri"}) {
        const MetadataValue* uris = member(item, key);
        if (uris && uris->as_array() && !uris->as_array()->empty() && uris->as_array()->front().as_string()) {
            return "uri " + *uris->as_array()->front().as_string();
        }
    }
    MetadataValue copy = data;
    copy.as_object()->remove("id");
    return "data " + core::write_json(copy);
}

// The N-th suffix, N from 1: a ... z, aa ... zz, aaa ... (bijective base
// 26), so that a key stays letters and digits however many items share it.
std::string letter_suffix(std::size_t n) {
    std::string suffix;
    for (; n > 0; n = (n - 1) / 26) suffix.push_back(static_cast<char>('a' + (n - 1) % 26));
    std::reverse(suffix.begin(), suffix.end());
    return suffix;
}

}  // namespace

PluginField plugin_field(std::string_view instruction) {
    const auto words = upper_words(instruction);
    if (words.size() < 2 || words[0] != "ADDIN") return PluginField::none;
    if (words[1] == "ZOTERO_ITEM" || words[1] == "CSL_CITATION") return PluginField::citation;
    if (words[1] == "ZOTERO_BIBL" || (words.size() >= 3 && words[1] == "MENDELEY" && words[2] == "BIBLIOGRAPHY")) {
        return PluginField::bibliography;
    }
    return PluginField::none;
}

std::string CitationKeys::key_for(const std::string& identity, const std::string& base) {
    if (auto known = by_identity_.find(identity); known != by_identity_.end()) return known->second;
    // The count goes on from the last suffix this base took: every earlier
    // one is still taken, and a document of many items of one author and
    // year (a hostile one) costs one step per item, not one per earlier item.
    std::string key = base;
    std::size_t& count = suffixes_taken_[base];
    while (taken_.contains(key)) key = base + letter_suffix(++count);
    taken_.insert(key);
    by_identity_.emplace(identity, key);
    return key;
}

Result<std::string> CitationKeys::keyed(std::string_view instruction) {
    const auto open = instruction.find('{');
    const auto close = instruction.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return Error("it holds no citation data");
    }
    const std::string_view json = instruction.substr(open, close - open + 1);
    if (json.size() > kMaxCitationFieldBytes) {
        return Error("its citation data is " + std::to_string(json.size() >> 10) + " KiB, more than the " +
                     std::to_string(kMaxCitationFieldBytes >> 10) + " KiB a citation may hold");
    }
    auto read = core::read_json(json, {.max_depth = kMaxCitationFieldDepth});
    if (!read.ok()) return Error("its citation data does not read as JSON").caused_by(read.error());
    MetadataValue citation = std::move(read).value();
    MetadataValue* items = citation.is_object() ? citation.get("citationItems") : nullptr;
    if (items == nullptr || items->as_array() == nullptr || items->as_array()->empty()) {
        return Error("its citation data names no cited items (citationItems)");
    }
    for (MetadataValue& item : *items->as_array()) {
        MetadataValue* data = item.is_object() ? item.get("itemData") : nullptr;
        if (data == nullptr || !data->is_object()) return Error("a cited item has no item data (itemData)");
        std::string base = key_text(first_name(*data));
        if (base.empty() || !std::isalpha(static_cast<unsigned char>(base.front()))) base = "anon" + base;
        const std::string year = key_text(issued_year(*data));
        const std::string key = key_for(identity_of(item, *data), base + (year.empty() ? "nd" : year));
        item.as_object()->insert("id", MetadataValue(key));
        data->as_object()->insert("id", MetadataValue(key));
    }
    return std::string(instruction.substr(0, open)) + core::write_json(citation) +
           std::string(instruction.substr(close + 1));
}

}  // namespace dorvel::docx::equations
