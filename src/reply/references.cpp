#include "dorvel/reply/references.hpp"

#include "dorvel/pipeline/engine_arguments.hpp"
#include "dorvel/core/regex.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/reply/equations.hpp"
#include "dorvel/reply/labels.hpp"
#include "text_replace.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace dorvel::reply {

namespace {

const std::string& identifier() {
    static const std::string kIdentifier(kIdentifierPattern);
    return kIdentifier;
}

const core::Regex& reference_regex() {
    static const core::Regex kReference =
        // "@Tbl:x" is the same reference with its word capitalised, as at
        // the start of a sentence.
        core::Regex::must_compile("@((?:[Ss]ec|[Ff]ig|[Tt]bl|[Ee]q):" + identifier() + ")", "reply reference");
    return kReference;
}

const core::Regex& figure_regex() {
    static const core::Regex kFigure = core::Regex::must_compile(
        R"(!\[([^\]\r\n]*)\](\([^\r\n]*?\))[ \t]*(\{[^}\r\n]*#(fig:)" + identifier() + R"()[^}\r\n]*\}))",
        "reply figure");
    return kFigure;
}

const core::Regex& table_caption_regex() {
    static const core::Regex kTable =
        core::Regex::must_compile(R"((?im)^([ \t]*(?:>[ \t]*)*(?:Table)?:[ \t]+)(.*?)([ \t]*\{[^}\r\n]*#(tbl:)" +
                                      identifier() + R"()[^}\r\n]*\}[ \t]*)$)",
                                  "reply table caption");
    return kTable;
}

std::string numbered_caption(std::string_view resolved, std::string_view caption) {
    std::string out(resolved);
    if (!caption.empty()) out += ' ';
    out.append(caption);
    return out;
}

std::string rewrite_figures(std::string_view text, const ReferenceAnswer& answers) {
    return replace_matches(figure_regex(), text, [&](const core::RegexMatch& m) {
        auto answer = answers.find(std::string(*m.group(4)));
        if (answer == answers.end()) return std::string(m.text());
        std::string caption(*m.group(1));
        if (!caption_is_numbered(caption, answer->second, "Figure", "fig")) {
            caption = numbered_caption(answer->second, caption);
        }
        return "![" + caption + "]" + std::string(*m.group(2)) + std::string(*m.group(3));
    });
}

std::string rewrite_table_captions(std::string_view text, const ReferenceAnswer& answers) {
    return replace_matches(table_caption_regex(), text, [&](const core::RegexMatch& m) {
        auto answer = answers.find(std::string(*m.group(4)));
        const std::string_view caption = *m.group(2);
        if (answer == answers.end() || caption_is_numbered(caption, answer->second, "Table", "tbl")) {
            return std::string(m.text());
        }
        return std::string(*m.group(1)) + numbered_caption(answer->second, caption) + std::string(*m.group(3));
    });
}

std::string rewrite_references(std::string text, const ReferenceAnswer& answers) {
    const std::string label_end(kLabelEndPattern);
    for (const std::string* label : longest_first(answers)) {
        const std::string& resolved = answers.at(*label);
        const std::string escaped = core::Regex::escape(*label);
        if (auto word = display_word(*label)) {
            const core::Regex worded =
                core::Regex::must_compile(R"((?i)\b)" + core::Regex::escape(*word) + R"(\s+(?:\[@)" + escaped +
                                              R"(\]|@)" + escaped + label_end + ")",
                                          "worded reply reference");
            const std::string replacement = std::string(*word) + " " + bare_text(*label, resolved);
            text = replace_matches(worded, text, [&](const core::RegexMatch&) { return replacement; });
        }
        text = replace_all_literal(text, "[@" + *label + "]", resolved);
        const core::Regex bare = core::Regex::must_compile("@" + escaped + label_end, "bare reply reference");
        text = replace_matches(bare, text, [&](const core::RegexMatch&) { return resolved; });
    }
    return text;
}

}  // namespace

bool caption_is_numbered(std::string_view caption, std::string_view resolved, std::string_view word,
                         std::string_view prefix) {
    const core::Regex numbered = core::Regex::must_compile(
        R"((?i)^(?:)" + core::Regex::escape(resolved) + R"((?:\s|$)|)" + core::Regex::escape(word) + R"(\s+(?:\[?@)" +
            core::Regex::escape(prefix) + R"(:[A-Za-z0-9]|[A-Za-z]*\d)))",
        "numbered caption");
    const std::string_view trimmed = core::trim_unicode(caption);
    // Only leading white space goes: the caption's own end stays.
    const std::string_view from_start = caption.substr(static_cast<std::size_t>(trimmed.data() - caption.data()));
    return numbered.search(from_start).has_value();
}

std::set<std::string> reply_reference_labels(std::string_view text, bool docx) {
    std::set<std::string> labels;
    for (const auto& m : reference_regex().find_all(text)) labels.emplace(*m.group(1));
    for (const auto& m : figure_regex().find_all(text)) labels.emplace(*m.group(4));
    for (const auto& m : table_caption_regex().find_all(text)) labels.emplace(*m.group(4));
    if (docx) {
        for (auto& label : reply_equation_labels(text)) labels.insert(std::move(label));
    }
    return labels;
}

Result<std::string> apply_reply_answers(std::string_view text, const ReferenceAnswer& references,
                                        const CitationAnswers& citations, const core::SettingValues& settings,
                                        bool docx, const core::WarningSink& warn,
                                        const std::optional<ReferenceAnswer>& equation_numbers, bool mathtype) {
    // A label the manuscript does not have: a reference to it shows
    // "¿label?", as the manuscript's own cross-references show one (as
    // written it would fail the letter's final check); a caption or an
    // equation that carries it stays as written.
    std::set<std::string> referenced;
    for (const auto& m : reference_regex().find_all(text)) referenced.emplace(*m.group(1));
    ReferenceAnswer shown = references;
    for (const std::string& label : reply_reference_labels(text, docx)) {
        if (references.contains(label)) continue;
        if (!referenced.contains(label)) {
            warn("[WARN] Reply reference was not resolved from manuscript: " + label);
            continue;
        }
        shown[label] = "\xC2\xBF" + label + "?";
        warn("[WARN] Reply reference " + label + " is not a label of the manuscript: the letter shows " + shown[label] +
             ", as the manuscript's cross-references show an unknown label");
    }

    std::string working(text);
    if (docx) {
        DORVEL_TRY(rendered, render_reply_equations(working, equation_numbers ? *equation_numbers : references,
                                                    settings, mathtype, warn));
        working = std::move(rendered);
    }
    working = rewrite_figures(working, references);
    working = rewrite_table_captions(working, references);
    working = rewrite_references(std::move(working), shown);
    return replace_reply_citations(working, citations);
}

std::vector<std::string> reference_groups(std::string_view text) {
    static const std::string kLabel = "@(?:[Ss]ec|[Ff]ig|[Tt]bl|[Ee]q):" + identifier();
    static const core::Regex kGroup =
        core::Regex::must_compile(R"(\[\s*)" + kLabel + R"((?:\s*;\s*)" + kLabel + R"()+\s*\])", "reference group");
    std::vector<std::string> groups;
    for (const auto& m : kGroup.find_all(text)) {
        std::string group(m.text());
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(std::move(group));
    }
    return groups;
}

std::string rewrite_reference_groups(std::string_view text, const std::vector<std::string>& groups,
                                     const ReferenceAnswer& answers) {
    std::string out(text);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto answer = answers.find(std::to_string(i));
        if (answer != answers.end()) out = replace_all_literal(out, groups[i], answer->second);
    }
    return out;
}

std::string letter_reader_format(std::string_view from_format, bool wide_text) {
    constexpr std::string_view kExtension = pipeline::kEastAsianLineBreaks;
    const std::string_view reader = from_format.substr(0, from_format.find_first_of("+-"));
    if (!wide_text || reader != "markdown" || from_format.find(kExtension) != std::string_view::npos) {
        return std::string(from_format);
    }
    return std::string(from_format) + "+" + std::string(kExtension);
}

Result<std::string> resolve_reply_references(std::string_view text, const ReplyResolveContext& context, bool docx,
                                             const core::WarningSink& warn) {
    const std::set<std::string> labels = reply_reference_labels(text, docx);
    // Labels without an answer are told of where the letter is rewritten.
    ProbeQuestions references{std::string(kReferenceProbeMarker), {labels.begin(), labels.end()}, {}, false, false};
    for (const auto& label : references.keys) references.items.push_back("@" + label);
    // The number a labelled equation prints beside it: without the prefix
    // a reference carries ("(2-2)" where a reference reads "式 2-2").
    ProbeQuestions numbers{std::string(kEquationNumberProbeMarker), {}, {}, false, false};
    if (docx) {
        const std::vector<std::string> equations = reply_equation_labels(text);
        for (const std::string& label : std::set<std::string>(equations.begin(), equations.end())) {
            numbers.keys.push_back(label);
            numbers.items.push_back("[-@" + label + "]");
        }
    }
    // A bracket of references is answered as the manuscript prints it, as
    // one ("Figure 2 (a), 2 (b)"), not reference by reference in brackets.
    const std::vector<std::string> groups = reference_groups(text);
    ProbeQuestions grouped{std::string(kReferenceGroupProbeMarker), {}, groups, false, false};
    for (std::size_t i = 0; i < groups.size(); ++i) grouped.keys.push_back(std::to_string(i));
    std::vector<ProbeQuestions> questions = citation_questions(text);
    questions.insert(questions.begin(), {std::move(references), std::move(numbers)});
    questions.push_back(std::move(grouped));

    // One run of the manuscript answers every question of the letter.
    DORVEL_TRY(answers, probe_manuscript(context, questions, docx ? AnswerForm::Markdown : AnswerForm::Plain, warn));
    ReferenceAnswer reference_answer = std::move(answers[0]);
    ReferenceAnswer equation_numbers = reference_answer;
    for (auto& [label, number] : answers[1]) equation_numbers[label] = "(" + number + ")";
    const CitationAnswers citations =
        citation_answers({questions[2], questions[3], questions[4]},
                         {std::move(answers[2]), std::move(answers[3]), std::move(answers[4])});
    warn_citation_faults(citations, context.manuscript, warn);
    const std::string with_groups = rewrite_reference_groups(text, groups, answers[5]);
    return apply_reply_answers(with_groups, reference_answer, citations, context.metadata.settings.values, docx, warn,
                               equation_numbers, context.mathtype);
}

}  // namespace dorvel::reply
