#include "dorvel/core/settings.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/reply/equations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::reply {
namespace {

using ::testing::ElementsAre;

core::SettingValues defaults() { return core::default_settings().values; }

std::string line(std::int64_t center, std::int64_t right, std::string_view latex, std::string_view number) {
    return "`" + equation_paragraph_properties({center, right}) + "`{=openxml}$" + std::string(latex) +
           "$`<w:r><w:tab /></w:r>`{=openxml}" + std::string(number);
}

TEST(ReplyEquations, LabelledEquationsBecomeNumberedLines) {
    struct Case {
        const char* name;
        const char* letter;
        std::string expected;
    };
    const std::map<std::string, std::string> answers{
        {"eq:a", "Equation 3"}, {"eq:b", "Equation (4)"}, {"eq:c", "eq. 5"}};
    const Case cases[] = {
        {"one_line", "see\n\n$$ a = b $$ {#eq:a}\n", "see\n\n" + line(4888, 9746, "a = b", "(3)") + "\n"},
        {"body_joined", "$$\n  a =\n    b  c\n$$  {#eq:b}", line(4888, 9746, "a = b  c", "(4)")},
        {"other_attributes_dropped", "$$x$$ {#eq:c revision=true}", line(4888, 9746, "x", "(eq. 5)")},
        {"same_label_twice", "$$x$$ {#eq:a} $$y$$ {#eq:a}",
         line(4888, 9746, "x", "(3)") + " " + line(4888, 9746, "y", "(3)")},
        {"unresolved_kept", "$$x$$ {#eq:zz}", "$$x$$ {#eq:zz}"},
        {"triple_dollar_is_no_delimiter", "$$$x$$$ {#eq:a}", "$$$x$$$ {#eq:a}"},
        {"space_before_hash", "$$x$$ { #eq:a}", "$$x$$ { #eq:a}"},
        {"attribute_before_label", "$$x$$ {.big #eq:a}", "$$x$$ {.big #eq:a}"},
    };
    for (const auto& c : cases) {
        auto out = render_reply_equations(c.letter, answers, defaults(), [](const std::string&) {});
        ASSERT_TRUE(out.ok()) << c.name;
        EXPECT_EQ(*out, c.expected) << c.name;
    }
    EXPECT_THAT(reply_equation_labels("$$x$$ {#eq:a} $$y$$\n{#eq:b.c}. $$z$$ {#fig:q}"), ElementsAre("eq:a", "eq:b.c"));
}

TEST(ReplyEquations, TabStopsFollowTheMargins) {
    core::SettingValues settings = defaults();
    settings.docxPageWidth = core::LengthInput::text("10cm");
    auto plain = reply_equation_tabs(settings);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->center, 4888);  // without margins the page width does not count
    EXPECT_EQ(plain->right, 9746);

    settings.docxPageWidth.reset();
    settings.docxPageMargins = std::map<std::string, core::LengthInput>{{"top", core::LengthInput::text("1cm")}};
    auto unsided = reply_equation_tabs(settings);
    ASSERT_TRUE(unsided.ok());
    EXPECT_EQ(unsided->right, 9746);  // 11906 - 1080 - 1080
    EXPECT_EQ(unsided->center, 4873);

    settings.docxPageMargins->insert_or_assign("left", core::LengthInput::text("30cm"));
    auto none = render_reply_equations("no equations", {}, settings, [](const std::string&) {});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "docxPageMargins left/right values leave no positive DOCX text width");
}

TEST(ReplyEquations, NumbersInParentheses) {
    EXPECT_EQ(equation_number("Equation 3"), "(3)");
    EXPECT_EQ(equation_number("equation (3)"), "(3)");
    EXPECT_EQ(equation_number("eq. 3"), "(eq. 3)");
    EXPECT_EQ(equation_number("Equation"), "(Equation)");
}

}  // namespace
}  // namespace dorvel::reply
