// Citations of a reply letter, rendered as the manuscript's citation style
// renders them: every citation key asked on its own, every bracketed group
// as a whole (so a group reads as the manuscript prints that group,
// locators included).
#pragma once

#include "dorvel/error.hpp"
#include "dorvel/reply/probe.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::reply {

struct CitationAnswers {
    std::map<std::string, std::string> keys;      // citation key -> rendered text
    std::map<std::string, std::string> clusters;  // bracket as written -> rendered text
    // Citation key -> the in-text form a bare "@key" takes in the
    // manuscript's style ("He et al. (2016)" where the bracketed one reads
    // "(He et al., 2016)").
    std::map<std::string, std::string> in_text;
};

inline constexpr std::string_view kInTextCitationProbeMarker = "PANDOC_REPLY_CITE_INTEXT_PROBE";

// The bracketed groups of a text that hold at least one citation key, each
// once, in order of first appearance.
std::vector<std::string> citation_clusters(std::string_view text);

// The three question sets of a letter's citations: every key asked in
// brackets, every bracketed group as written (keyed by its position), and
// every key asked bare, for its in-text form.
std::vector<ProbeQuestions> citation_questions(std::string_view text);

// The answers of those three sets (in their order) as citation answers.
CitationAnswers citation_answers(const std::vector<ProbeQuestions>& questions, std::vector<ProbeAnswers> answers);

// The keys of a citation answer that the citation processor shows as
// unknown ("key?"): keys the manuscript's bibliography lacks.
std::vector<std::string> unknown_citation_keys(std::string_view answer, std::string_view item);

// One warning per key the letter cites that the manuscript's bibliography
// lacks (the letter shows it as the citation processor does) or that the
// manuscript itself never cites (the letter gives it an entry, or a number,
// that the manuscript's reference list does not have). The manuscript's
// citations are those of its whole file, front matter (nocite) included; a
// file that cannot be read leaves the second check out.
void warn_citation_faults(const CitationAnswers& answers, const std::filesystem::path& manuscript,
                          const core::WarningSink& warn);

// The question sets asked of the letter before any rewriting, in one run.
Result<CitationAnswers> probe_reply_citations(std::string_view text, const ReplyResolveContext& context,
                                              const core::WarningSink& warn);

// Rendered clusters first; other brackets are set aside while single keys
// (bracketed, or bare in their in-text form; longest key first) are
// replaced, then put back.
std::string replace_reply_citations(std::string_view text, const CitationAnswers& answers);

}  // namespace dorvel::reply
