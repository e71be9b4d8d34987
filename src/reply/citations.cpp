#include "dorvel/reply/citations.hpp"

#include "dorvel/core/regex.hpp"
#include "text_replace.hpp"

#include <algorithm>
#include <set>

namespace dorvel::reply {

namespace {

const core::Regex& cluster_regex() {
    static const core::Regex kCluster = core::Regex::must_compile(R"(\[([^\]\n]*@[^\]\n]*)\])", "citation cluster");
    return kCluster;
}

std::string cluster_placeholder(std::size_t index) { return "@@VQD_CITE_CLUSTER_" + std::to_string(index) + "@@"; }

}  // namespace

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
    for (const auto& key : keys.keys) keys.items.push_back("[@" + key + "]");

    ProbeQuestions clusters{std::string(kClusterProbeMarker), {}, citation_clusters(text), true};
    for (std::size_t i = 0; i < clusters.items.size(); ++i) clusters.keys.push_back(std::to_string(i));
    return {std::move(keys), std::move(clusters)};
}

CitationAnswers citation_answers(const std::vector<ProbeQuestions>& questions, std::vector<ProbeAnswers> answers) {
    CitationAnswers out;
    out.keys = std::move(answers.at(0));
    const ProbeQuestions& clusters = questions.at(1);
    for (std::size_t i = 0; i < clusters.keys.size(); ++i) {
        if (auto it = answers.at(1).find(clusters.keys[i]); it != answers.at(1).end()) {
            out.clusters[clusters.items[i]] = it->second;
        }
    }
    return out;
}

Result<CitationAnswers> probe_reply_citations(std::string_view text, const ReplyResolveContext& context,
                                              const core::WarningSink& warn) {
    const auto questions = citation_questions(text);
    DORVEL_TRY(answers, probe_manuscript(context, questions, AnswerForm::Plain, warn));
    return citation_answers(questions, std::move(answers));
}

std::string replace_reply_citations(std::string_view text, const CitationAnswers& answers) {
    std::vector<std::string> set_aside;
    std::string working = replace_matches(cluster_regex(), text, [&](const core::RegexMatch& match) {
        if (auto it = answers.clusters.find(std::string(match.text())); it != answers.clusters.end()) {
            return it->second;
        }
        set_aside.emplace_back(match.text());
        return cluster_placeholder(set_aside.size() - 1);
    });

    for (const std::string* key : longest_first(answers.keys)) {
        const std::string& rendered = answers.keys.at(*key);
        working = replace_all_literal(working, "[@" + *key + "]", rendered);
        const core::Regex bare = core::Regex::must_compile(
            R"((?<![\w:])@)" + core::Regex::escape(*key) + std::string(kCitationKeyEndPattern), "bare citation");
        working = replace_matches(bare, working, [&](const core::RegexMatch&) { return rendered; });
    }

    for (std::size_t i = 0; i < set_aside.size(); ++i) {
        working = replace_all_literal(working, cluster_placeholder(i), set_aside[i]);
    }
    return working;
}

}  // namespace dorvel::reply
