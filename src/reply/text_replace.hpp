// Rewriting helpers of the reply passes. Every replacement is inserted
// literally: a dollar sign or a backslash in a rendered text is just that.
#pragma once

#include "dorvel/core/regex.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::reply {

// Every match (left to right, not overlapping) replaced by what `fn` gives.
inline std::string replace_matches(const core::Regex& regex, std::string_view text,
                                   const std::function<std::string(const core::RegexMatch&)>& fn) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& match : regex.find_all(text)) {
        out.append(text.substr(copied, match.start() - copied));
        out += fn(match);
        copied = match.end();
    }
    out.append(text.substr(copied));
    return out;
}

// Every occurrence of `from` (not empty) replaced by `to`.
inline std::string replace_all_literal(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at; (at = text.find(from, copied)) != std::string_view::npos;) {
        out.append(text.substr(copied, at - copied));
        out.append(to);
        copied = at + from.size();
    }
    out.append(text.substr(copied));
    return out;
}

// The keys of a map, longest (in bytes) first; keys of equal length keep
// the map's byte order. Longer keys go first so that a key never takes the
// place of the start of a longer one (fig:a inside fig:a-b).
template <class Value>
std::vector<const std::string*> longest_first(const std::map<std::string, Value>& map) {
    std::vector<const std::string*> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(&entry.first);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    return keys;
}

}  // namespace dorvel::reply
