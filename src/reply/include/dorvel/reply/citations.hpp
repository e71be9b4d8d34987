// Citations of a reply letter, rendered as the manuscript's citation style
// renders them: every citation key asked on its own, every bracketed group
// as a whole (so a group reads as the manuscript prints that group,
// locators included).
#pragma once

#include "dorvel/error.hpp"
#include "dorvel/reply/probe.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::reply {

struct CitationAnswers {
    std::map<std::string, std::string> keys;      // citation key -> rendered text
    std::map<std::string, std::string> clusters;  // bracket as written -> rendered text
};

// The bracketed groups of a text that hold at least one citation key, each
// once, in order of first appearance.
std::vector<std::string> citation_clusters(std::string_view text);

// The two question sets of a letter's citations: every key, asked in
// brackets, and every bracketed group as written (keyed by its position).
std::vector<ProbeQuestions> citation_questions(std::string_view text);

// The answers of those two sets (in their order) as citation answers.
CitationAnswers citation_answers(const std::vector<ProbeQuestions>& questions, std::vector<ProbeAnswers> answers);

// Both question sets asked of the letter before any rewriting, in one run.
Result<CitationAnswers> probe_reply_citations(std::string_view text, const ReplyResolveContext& context,
                                              const core::WarningSink& warn = core::stderr_warning_sink());

// Rendered clusters first; other brackets are set aside while single keys
// (bracketed or bare, longest key first) are replaced, then put back.
std::string replace_reply_citations(std::string_view text, const CitationAnswers& answers);

}  // namespace dorvel::reply
