#include "dorvel/core/json.hpp"
#include "dorvel/reply/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::reply {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

std::string str(std::string_view text) { return R"({"t":"Str","c":")" + std::string(text) + R"("})"; }
const std::string kSpace = R"({"t":"Space"})";

std::string para(const std::vector<std::string>& inlines) {
    std::string out = R"({"t":"Para","c":[)";
    for (std::size_t i = 0; i < inlines.size(); ++i) out += (i ? "," : "") + inlines[i];
    return out + "]}";
}

std::string document(const std::vector<std::string>& blocks) {
    std::string out = R"({"pandoc-api-version":[1,23],"meta":{},"blocks":[)";
    for (std::size_t i = 0; i < blocks.size(); ++i) out += (i ? "," : "") + blocks[i];
    return out + "]}";
}

struct Captured {
    std::vector<std::string> lines;
    core::WarningSink sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(ReplyProbe, DocumentHasOneParagraphPerQuestion) {
    EXPECT_EQ(probe_document(kReferenceProbeMarker, {"sec:intro", "tbl:setup"}, {"@sec:intro", "@tbl:setup"}),
              "PANDOC_REPLY_REF_PROBE sec:intro @sec:intro\n\nPANDOC_REPLY_REF_PROBE tbl:setup @tbl:setup\n");
}

TEST(ReplyProbe, ReadsTheMarkerParagraphs) {
    const std::string m = std::string(kReferenceProbeMarker);
    const std::string json = document({
        para({str(m), kSpace, str("sec:a"), kSpace, str("Section"), R"({"t":"Space"})", str("2.1")}),
        // The key may follow a soft or hard line break.
        para({str(m), R"({"t":"SoftBreak"})", str("sec:b"), kSpace,
              R"({"t":"Link","c":[["",[],[]],[{"t":"Emph","c":[)" + str("Section 3") + R"(]}],["#s",""]]})"}),
        para({str(m), R"({"t":"LineBreak"})", str("eq:c"), kSpace, str("x"), R"({"t":"Superscript","c":[)" +
              str("2") + "]}", R"({"t":"Note","c":[]})"}),
        // A failed reference, a foreign marker, an unknown key, a nested paragraph.
        para({str(m), kSpace, str("sec:missing"), kSpace, R"({"t":"Strong","c":[)" + str("\u00bfsec:missing?") + "]}"}),
        para({str(m + "X"), kSpace, str("sec:d"), kSpace, str("Section 9")}),
        para({str(m), kSpace, str("sec:zz"), kSpace, str("Section 9")}),
        R"({"t":"Div","c":[["",[],[]],[)" + para({str(m), kSpace, str("sec:d"), kSpace, str("Section 8")}) + "]]}",
        // A later paragraph of the same key replaces the earlier answer.
        para({str(m), kSpace, str("sec:a"), kSpace, str("Section\u00a02.2")}),
    });
    Captured warnings;
    auto answers = read_probe_answers(json, m, {"sec:a", "sec:b", "eq:c", "sec:missing", "sec:d"},
                                      {"@sec:a", "@sec:b", "@eq:c", "@sec:missing", "@sec:d"}, false, warnings.sink());
    ASSERT_TRUE(answers.ok()) << answers.error().display();
    EXPECT_THAT(*answers, ElementsAre(Pair("eq:c", "x^2^"), Pair("sec:a", "Section 2.2"), Pair("sec:b", "Section 3")));
    EXPECT_THAT(warnings.lines, ElementsAre("[WARN] Reply reference was not resolved from manuscript: sec:missing",
                                            "[WARN] Reply reference was not resolved from manuscript: sec:d"));
}

TEST(ReplyProbe, FailureMarksDependOnTheRun) {
    const std::string m = std::string(kCitationProbeMarker);
    const std::string json = document({
        para({str(m), kSpace, str("a"), kSpace, str("[???]")}),
        // How the citation processor prints a key missing from the bibliography.
        para({str(m), kSpace, str("b"), kSpace, str("("), R"({"t":"Strong","c":[)" + str("b?") + "]}", str(")")}),
        para({str(m), kSpace, str("c"), kSpace, str("[3]")}),
        para({str(m), kSpace, str("d"), kSpace, str("\u00bf4")}),
    });
    Captured warnings;
    auto cited = read_probe_answers(json, m, {"a", "b", "c", "d"}, {"[@a]", "[@b]", "[@c]", "[@d]"}, true,
                                    warnings.sink());
    ASSERT_TRUE(cited.ok());
    EXPECT_THAT(*cited, ElementsAre(Pair("c", "[3]"), Pair("d", "\u00bf4")));
    EXPECT_EQ(warnings.lines.size(), 2u);

    // Without the citation processor only the cross-reference mark counts.
    auto referenced = read_probe_answers(json, m, {"a", "d"}, {"@a", "@d"}, false, warnings.sink());
    ASSERT_TRUE(referenced.ok());
    EXPECT_THAT(*referenced, ElementsAre(Pair("a", "[???]")));
}

TEST(ReplyProbe, OutputThatIsNotJsonFails) {
    auto r = read_probe_answers("[WARNING] not json", "M", {"k"}, {"@k"}, false, [](const std::string&) {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Invalid reply probe output");
    Captured warnings;
    auto empty = read_probe_answers(R"({"blocks":7})", "M", {"k"}, {"@k"}, false, warnings.sink());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(warnings.lines.size(), 1u);
}

TEST(ReplyProbe, InlineText) {
    struct Case {
        const char* json;
        const char* text;
    };
    const Case cases[] = {
        {R"({"t":"Str","c":"a"})", "a"},
        {R"({"t":"Code","c":[["",[],[]],"x = 1"]})", "x = 1"},
        {R"({"t":"Math","c":[{"t":"InlineMath"},"x^2"]})", "x^2"},
        {R"({"t":"Quoted","c":[{"t":"DoubleQuote"},[{"t":"Str","c":"q"}]]})", "q"},
        {R"({"t":"Cite","c":[[],[{"t":"Str","c":"[1]"}]]})", "[1]"},
        {R"({"t":"Span","c":[["",[],[]]]})", ""},
        {R"({"t":"RawInline","c":["openxml","<w:t/>"]})", "<w:t/>"},
        {R"({"t":"SmallCaps","c":[{"t":"Str","c":"a"},{"t":"Space"},{"t":"Str","c":"b"}]})", "a b"},
        {R"({"t":"Image","c":[["",[],[]],[{"t":"Str","c":"alt"}],["x.png",""]]})", ""},
        {R"({"t":"Str","c":7})", ""},
        {R"({"t":"SoftBreak"})", " "},
    };
    for (const auto& c : cases) {
        auto value = core::read_json(c.json);
        ASSERT_TRUE(value.ok()) << c.json;
        EXPECT_EQ(inline_to_text(*value), c.text) << c.json;
    }
    auto list = core::read_json(R"([{"t":"Space"},{"t":"Str","c":"a\u3000\u3000b"},{"t":"LineBreak"}])");
    EXPECT_EQ(inlines_to_text(*list), "a b");
}

}  // namespace
}  // namespace dorvel::reply
