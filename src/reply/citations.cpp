/*
 * Replaces the citations of a reply letter with the text that the manuscript's own citation
 * processing gives them. The letter's keys and clusters become three sets of questions,
 * probe_manuscript answers them, and the answers are sorted by key and by cluster text before
 * replace_reply_citations writes them in. The sets are known by position alone (bracketed keys,
 * clusters, in-text keys), so questions and answers must keep that order. On the way, doubtful
 * keys are reported to the warning sink, which does not alter the answers.
 */
#include "dorvel/reply/citations.hpp"

#include "dorvel/core/file_io.hpp"
#include "dorvel/core/regex.hpp"
#include "text_replace.hpp"

#include <algorithm>
#include <set>

namespace dorvel::reply {

namespace {

// Matches one bracket on a single line with an @ somewhere in it, up to the first closing bracket.
// That alone does not prove a citation, so citation_clusters also asks for keys inside.
const core::Regex& cluster_regex() {
    static const core::Regex kCluster = core::Regex::must_compile(R"(\[([^\]\n]*@[^\]\n]*)\])", "citation cluster");
    return kCluster;
}

// The closing @@ keeps index 1 from being found inside the placeholder of index 11.
std::string cluster_placeholder(std::size_t index) { return "@@VQD_CITE_CLUSTER_" + std::to_string(index) + "@@"; }

}  // namespace

// Gives each distinct cluster once, brackets included, in the order of first appearance; the set
// only remembers what was seen.
std::vector<std::string> citation_clusters(std::string_view text) {
    std::vector<std::string> clusters;
    std::set<std::string, std::less<>> seen;
    for (const auto& match : cluster_regex().find_all(text)) {
        if (find_citation_keys(*match.group(1)).empty()) continue;
        if (seen.emplace(match.text()).second) clusters.emplace_back(match.text());
    }
    return clusters;
}

std::vector<ProbeQuestions> citation_questions(std::string_view text) {
    ProbeQuestions keys{std::string(kCitationProbeMarker), find_citation_keys(text), {}, true};
    std::sort(keys.keys.begin(), keys.keys.end());
    // Items and keys run in parallel: the item at an index is the Markdown whose answer is filed
    // under the key at that index.
    for (const auto& key : keys.keys) keys.items.push_back("[@" + key + "]");

    ProbeQuestions clusters{std::string(kClusterProbeMarker), {}, citation_clusters(text), true};
    // A cluster has no key of its own, so its position serves as one: "0", "1" and so on.
    // citation_answers uses the same index to get back to the cluster's text.
    for (std::size_t i = 0; i < clusters.items.size(); ++i) clusters.keys.push_back(std::to_string(i));

    // A key without an in-text answer falls back to its bracketed one, of
    // which the first set warns.
    ProbeQuestions in_text{std::string(kInTextCitationProbeMarker), keys.keys, {}, true, false};
    for (const auto& key : in_text.keys) in_text.items.push_back("@" + key);
    // citation_answers picks the sets by this order.
    return {std::move(keys), std::move(clusters), std::move(in_text)};
}

// Needs the questions as well, because cluster answers come back under a number and only the
// questions know the text behind it. Fewer than three answer sets make at() throw.
CitationAnswers citation_answers(const std::vector<ProbeQuestions>& questions, std::vector<ProbeAnswers> answers) {
    CitationAnswers out;
    out.keys = std::move(answers.at(0));
    out.in_text = std::move(answers.at(2));
    const ProbeQuestions& clusters = questions.at(1);
    for (std::size_t i = 0; i < clusters.keys.size(); ++i) {
        // A cluster without an answer gets no entry, and replace_reply_citations then leaves it as
        // written.
        if (auto it = answers.at(1).find(clusters.keys[i]); it != answers.at(1).end()) {
            out.clusters[clusters.items[i]] = it->second;
        }
    }
    return out;
}

// An unknown key shows up in the rendered answer as the key with a question mark: for the item
// "@smith2020", an answer of "(smith2020?)" returns smith2020.
std::vector<std::string> unknown_citation_keys(std::string_view answer, std::string_view item) {
    std::vector<std::string> unknown;
    for (const std::string& key : find_citation_keys(item)) {
        if (answer.find(key + "?") != std::string_view::npos) unknown.push_back(key);
    }
    return unknown;
}

namespace {

// The keys a manuscript cites, and whether its nocite takes in the whole
// bibliography ("@*").
struct CitedKeys {
    std::set<std::string, std::less<>> keys;
    bool everything = false;
};

CitedKeys cited_keys(std::string_view manuscript_text) {
    const std::vector<std::string> found = find_citation_keys(manuscript_text);
    return CitedKeys{{found.begin(), found.end()}, manuscript_text.find("@*") != std::string_view::npos};
}

// An answer as the letter shows it, for a message: the backslashes that
// keep a DOCX letter's Markdown from reading markup are left out.
std::string as_shown(std::string_view answer) {
    std::string out;
    out.reserve(answer.size());
    for (std::size_t i = 0; i < answer.size(); ++i) {
        // Drops the backslash and copies the character after it, whatever that is: \[1\] is shown
        // as [1], and a doubled backslash as one. A backslash at the very end has nothing to
        // escape and stays.
        if (answer[i] == '\\' && i + 1 < answer.size()) ++i;
        out += answer[i];
    }
    return out;
}

}  // namespace

void warn_citation_faults(const CitationAnswers& answers, const std::filesystem::path& manuscript,
                          const core::WarningSink& warn) {
    // With nobody to tell or nothing cited, the manuscript is not even read.
    if (!warn || answers.keys.empty()) return;
    const auto text = core::read_file_bytes(manuscript);
    // If the manuscript cannot be read, only the check for uncited keys is dropped; the one for
    // unknown keys needs nothing but the answers.
    const std::optional<CitedKeys> cited = text.ok() ? std::optional<CitedKeys>(cited_keys(*text)) : std::nullopt;
    for (const auto& [key, shown] : answers.keys) {
        // Tested first, so a key that the bibliography lacks is not also reported as uncited.
        if (!unknown_citation_keys(shown, "@" + key).empty()) {
            warn("[WARN] Reply citation " + key + " is not in the manuscript's bibliography: the letter shows it as " +
                 as_shown(shown) + ", as citation processing shows an unknown key");
        } else if (cited && !cited->everything && !cited->keys.contains(key)) {
            warn("[WARN] Reply citation " + key + " is cited nowhere in the manuscript: the letter shows it as " +
                 as_shown(shown) + ", an entry the manuscript's reference list does not have");
        }
    }
}

Result<CitationAnswers> probe_reply_citations(std::string_view text, const ReplyResolveContext& context,
                                              const core::WarningSink& warn) {
    const auto questions = citation_questions(text);
    DORVEL_TRY(answers, probe_manuscript(context, questions, AnswerForm::Plain, warn));
    CitationAnswers citations = citation_answers(questions, std::move(answers));
    // Faults only warn: the citations are returned all the same, unknown keys included.
    warn_citation_faults(citations, context.manuscript, warn);
    return citations;
}

// Works in three steps: whole clusters, then single keys, then the clusters put aside. A cluster
// without an answer is swapped for a placeholder, so that the key step cannot rewrite part of it.
std::string replace_reply_citations(std::string_view text, const CitationAnswers& answers) {
    std::vector<std::string> set_aside;
    std::string working = replace_matches(cluster_regex(), text, [&](const core::RegexMatch& match) {
        if (auto it = answers.clusters.find(std::string(match.text())); it != answers.clusters.end()) {
            return it->second;
        }
        set_aside.emplace_back(match.text());
        return cluster_placeholder(set_aside.size() - 1);
    });

    // Longer keys go first, so that a key which is the beginning of another is not tried before
    // it.
    for (const std::string* key : longest_first(answers.keys)) {
        const std::string& rendered = answers.keys.at(*key);
        working = replace_all_literal(working, "[@" + *key + "]", rendered);
        const auto in_text = answers.in_text.find(*key);
        // A key without an in-text answer is shown in its bracketed form.
        const std::string& bare_rendered = in_text != answers.in_text.end() ? in_text->second : rendered;
        // The lookbehind leaves an @ alone when a word character or a colon stands before it, as
        // in user@host. The key is escaped because it may hold characters with a meaning in a
        // regex, such as a dot.
        const core::Regex bare = core::Regex::must_compile(
            R"((?<![\w:])@)" + core::Regex::escape(*key) + std::string(kCitationKeyEndPattern), "bare citation");
        working = replace_matches(bare, working, [&](const core::RegexMatch&) { return bare_rendered; });
    }

    // Comes last, once no key replacement can touch the restored text; the index is the position
    // at which each cluster was put aside.
    for (std::size_t i = 0; i < set_aside.size(); ++i) {
        working = replace_all_literal(working, cluster_placeholder(i), set_aside[i]);
    }
    return working;
}

}  // namespace dorvel::reply
