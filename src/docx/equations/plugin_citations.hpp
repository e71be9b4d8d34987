// The citation fields that Zotero's and Mendeley's Word plugins write: each
// citation is a field whose instruction carries the cited items as CSL-JSON
// ("ADDIN ZOTERO_ITEM CSL_CITATION {...}", "ADDIN CSL_CITATION {...}"), and
// the reference list is one field the plugin fills ("ADDIN ZOTERO_BIBL ...
// CSL_BIBLIOGRAPHY", "ADDIN Mendeley Bibliography CSL_BIBLIOGRAPHY"). The
// engine's reader makes citations of the first and drops the second; the
// import gives each item a key an author would write.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "dorvel/error.hpp"

namespace dorvel::docx::equations {

enum class PluginField { none, citation, bibliography };

// What a field instruction is.
PluginField plugin_field(std::string_view instruction);

// How much item data one citation field may carry. A citation of a dozen
// items with their abstracts holds some 50 KB; a field past this is no
// citation a plugin wrote, and is not read.
inline constexpr std::size_t kMaxCitationFieldBytes = 1u << 20;
// How deep its JSON may nest: CSL-JSON nests five levels (citation, items,
// item data, names, date parts).
inline constexpr std::size_t kMaxCitationFieldDepth = 32;

// The keys of the items cited in one document, given in the order they are
// first cited: the first author's family name in ASCII and lower case, and
// the year ("smith2020", "wang2019"), with "a", "b", ... after the second
// and later items that would take the same key. An item cited again (the
// same plugin URI, else the same data) keeps its key.
class CitationKeys {
public:
    // The instruction with every item's "id" and its data's "id" set to the
    // item's key, so that the engine's citations and references carry it.
    // Error: the reason the instruction's data cannot be read (too large,
    // too deep, not JSON, no items).
    Result<std::string> keyed(std::string_view instruction);

private:
    std::string key_for(const std::string& identity, const std::string& base);

    std::map<std::string, std::string> by_identity_;
    std::set<std::string> taken_;
    std::map<std::string, std::size_t> suffixes_taken_;  // by base: the last suffix's count
};

}  // namespace dorvel::docx::equations
