#include "dorvel/core/chapter_labels.hpp"

#include <algorithm>
#include <array>

namespace dorvel::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t digits_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

}  // namespace

std::vector<std::string> chapter_label_words(const MetadataValue& pandoc_metadata) {
    static constexpr std::array<std::string_view, 5> kKeys = {"figureTitle", "tableTitle", "figPrefix", "tblPrefix",
                                                              "eqnPrefix"};
    std::vector<std::string> words;
    auto add = [&](const MetadataValue& value) {
        const std::string* text = value.as_string();
        if (text != nullptr && !text->empty() && std::find(words.begin(), words.end(), *text) == words.end()) {
            words.push_back(*text);
        }
    };
    for (std::string_view key : kKeys) {
        const MetadataValue* value = pandoc_metadata.get(key);
        if (value == nullptr) continue;
        add(*value);
        // A prefix may be a list: the singular and the plural form.
        if (const auto* list = value->as_array()) {
            for (const MetadataValue& item : *list) add(item);
        }
    }
    return words;
}

std::vector<ChapterNumber> chapter_numbers(std::string_view text) {
    std::vector<ChapterNumber> numbers;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        std::size_t end = digits_end(text, i);
        while (end + 1 < text.size() && text[end] == '-' && is_digit(text[end + 1])) end = digits_end(text, end + 1);
        if (text.substr(begin, end - begin).find('-') != std::string_view::npos) numbers.push_back({begin, end});
        i = end;
    }
    return numbers;
}

std::optional<std::size_t> label_before(std::string_view text, std::size_t at, std::span<const std::string> labels) {
    std::string_view before = text.substr(0, at);
    while (before.ends_with(' ') || before.ends_with(kNoBreakSpace)) {
        before.remove_suffix(before.ends_with(' ') ? 1 : kNoBreakSpace.size());
    }
    if (before.size() == at) return std::nullopt;  // the number is glued to a word
    for (const std::string& label : labels) {
        if (label.empty() || !before.ends_with(label)) continue;
        const std::size_t start = before.size() - label.size();
        if (!is_ascii_letter(label.front()) || start == 0 || !is_ascii_letter(before[start - 1])) return start;
    }
    return std::nullopt;
}

std::optional<std::size_t> subfigure_letter_end(std::string_view text, std::size_t end) {
    if (end + 3 >= text.size() || text[end] != ' ' || text[end + 1] != '(') return std::nullopt;
    std::size_t i = end + 2;
    while (i < text.size() && i < end + 6 && text[i] >= 'a' && text[i] <= 'z') ++i;
    if (i == end + 2 || i >= text.size() || text[i] != ')') return std::nullopt;
    return i + 1;
}

}  // namespace dorvel::core
