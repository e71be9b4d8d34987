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

Result<CitationAnswers> probe_reply_citations(std::string_view text, const ReplyResolveContext& context,
                                              const core::WarningSink& warn) {
    std::vector<std::string> keys = find_citation_keys(text);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> items;
    items.reserve(keys.size());
    for (const auto& key : keys) items.push_back("[@" + key + "]");

    CitationAnswers answers;
    DORVEL_TRY(rendered, probe_manuscript_references(context, keys, items, kCitationProbeMarker, true, warn));
    answers.keys = std::move(rendered);

    const std::vector<std::string> clusters = citation_clusters(text);
    std::vector<std::string> positions;
    positions.reserve(clusters.size());
    for (std::size_t i = 0; i < clusters.size(); ++i) positions.push_back(std::to_string(i));
    DORVEL_TRY(grouped, probe_manuscript_references(context, positions, clusters, kClusterProbeMarker, true, warn));
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        if (auto it = grouped.find(positions[i]); it != grouped.end()) answers.clusters[clusters[i]] = it->second;
    }
    return answers;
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
            R"((?<![\w:])@)" + core::Regex::escape(*key) + R"(\b)", "bare citation");
        working = replace_matches(bare, working, [&](const core::RegexMatch&) { return rendered; });
    }

    for (std::size_t i = 0; i < set_aside.size(); ++i) {
        working = replace_all_literal(working, cluster_placeholder(i), set_aside[i]);
    }
    return working;
}

}  // namespace dorvel::reply
