// Word line numbering of every section, from docxShowLineNumbers.
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/docx/passes.hpp"
#include "unicode_text.hpp"

namespace dorvel::docx {
namespace {

struct RestartWord {
    std::string_view word;
    std::string_view restart;  // empty: no numbering written
};

// The words authors write, in English and Chinese, for each mode.
constexpr RestartWord kRestartWords[] = {
    {"", ""}, {"0", ""}, {"no", ""}, {"off", ""}, {"none", ""}, {"null", ""}, {"false", ""},
    {"disable", ""}, {"disabled", ""}, {"无", ""}, {"关闭", ""}, {"不显示", ""},
    {"1", "continuous"}, {"on", "continuous"}, {"yes", "continuous"}, {"true", "continuous"},
    {"continue", "continuous"}, {"continuous", "continuous"}, {"continuously", "continuous"},
    {"连续", "continuous"},
    {"page", "newPage"}, {"newpage", "newPage"}, {"new-page", "newPage"}, {"restart-page", "newPage"},
    {"restart-each-page", "newPage"}, {"每页", "newPage"}, {"每页重编", "newPage"}, {"按页重启", "newPage"},
    {"section", "newSection"}, {"newsection", "newSection"}, {"new-section", "newSection"},
    {"restart-section", "newSection"}, {"restart-each-section", "newSection"}, {"每节", "newSection"},
    {"每节重编", "newSection"}, {"按节重启", "newSection"},
};

}  // namespace

Result<std::optional<std::string>> line_number_restart_for_text(std::string_view text) {
    std::string normalized = core::to_lower_unicode(core::trim_unicode(text));
    for (char& c : normalized) {
        if (c == ' ' || c == '_') c = '-';
    }
    for (const auto& row : kRestartWords) {
        if (row.word != normalized) continue;
        if (row.restart.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::string(row.restart));
    }
    return Error("Unsupported docxShowLineNumbers value: " + normalized);
}

void set_line_numbering(XmlNode& tree, std::string_view restart) {
    for_each_element(tree, [&](XmlNode& e) {
        if (e.name != "w:sectPr") return;
        XmlNode& numbering = ensure_child_ordered(e, "w:lnNumType");
        set_attr(numbering, "w:countBy", "1");
        set_attr(numbering, "w:restart", restart);
    });
}

}  // namespace dorvel::docx
