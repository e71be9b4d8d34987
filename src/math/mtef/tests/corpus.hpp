// The corpus of manuscript equations (tests/data/corpus.tsv): kind, whether
// the recovery from MTEF records is exact for it, and the LaTeX.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace dorvel::math::testing {

struct CorpusEquation {
    std::string kind;
    bool exact_round_trip = false;
    std::string expectation;  // "exact", "lossy" or "refused"
    std::string latex;
};

inline std::vector<CorpusEquation> load_corpus(const std::string& path) {
    std::vector<CorpusEquation> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        auto a = line.find('\t'), b = line.find('\t', a + 1);
        std::string expectation = line.substr(a + 1, b - a - 1);
        out.push_back({line.substr(0, a), expectation == "exact", expectation, line.substr(b + 1)});
    }
    return out;
}

}  // namespace dorvel::math::testing
