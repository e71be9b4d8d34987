// Small package services: which parts are normalised, relationship ids, key
// ordering and point lengths as text.
#include <charconv>
#include <cstdio>
#include <set>
#include <string>

#include "dorvel/docx/package.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {

bool is_normalized_part_name(std::string_view name) {
    static constexpr std::string_view kFixed[] = {"word/document.xml", "word/styles.xml",   "word/numbering.xml",
                                                  "word/settings.xml", "word/comments.xml", "docProps/core.xml"};
    for (auto fixed : kFixed) {
        if (name == fixed) return true;
    }
    return (name.starts_with("word/header") || name.starts_with("word/footer")) && name.ends_with(".xml");
}

std::vector<std::string> normalized_part_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        if (is_normalized_part_name(n)) out.push_back(n);
    }
    return out;
}

std::optional<std::uint64_t> max_relationship_id(const std::vector<XmlNode>& children) {
    std::optional<std::uint64_t> best;
    for (const auto& child : children) {
        if (!child.is_element()) continue;
        const std::string* id = child.attr("Id");
        if (id == nullptr || !id->starts_with("rId")) continue;
        std::string_view digits = std::string_view(*id).substr(3);
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') continue;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) continue;
        if (!best || value > *best) best = value;
    }
    return best;
}

std::string first_free_relationship_id(const XmlNode& relationships) {
    std::set<std::string_view> used;
    for (const auto& child : relationships.children) {
        if (const std::string* id = child.is_element() ? child.attr("Id") : nullptr) used.insert(*id);
    }
    for (std::uint64_t n = 1;; ++n) {
        std::string id = "rId" + std::to_string(n);
        if (!used.contains(id)) return id;
    }
}

namespace {

std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_all_digits(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_unicode_numeric(next_code_point(text, pos))) return false;
    }
    return true;
}

}  // namespace

bool compare_numeric_keys(std::string_view a, std::string_view b) {
    auto na = parse_i64(a);
    auto nb = parse_i64(b);
    if (na && nb) return *na < *nb;
    if (na || nb) return na.has_value();
    return a < b;
}

bool compare_digits_first(std::string_view a, std::string_view b) {
    bool da = is_all_digits(a);
    bool db = is_all_digits(b);
    if (da != db) return da;
    return a < b;
}

std::string format_trimmed_number(double x) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.2f", x);
    std::string text = buffer;
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text + "pt";
}

}  // namespace dorvel::docx
