#include "dorvel/core/settings.hpp"
#include "dorvel/core/style_values.hpp"
#include "dorvel/reply/equations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvel::reply {
namespace {

using ::testing::ElementsAre;

core::SettingValues defaults() { return core::default_settings().values; }

// A tab-stop line: the formula as display math in the Span the equation-line
// filter sets inline once the MathType marker filter has marked it.
std::string line(std::int64_t center, std::int64_t right, std::string_view latex, std::string_view number) {
    return "`" + equation_paragraph_properties({center, right}) + "`{=openxml}[$$" + std::string(latex) +
           "$$]{.reply-equation-line}`<w:r><w:tab /></w:r>`{=openxml}" + std::string(number);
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
        auto out = render_reply_equations(c.letter, answers, defaults(), true, [](const std::string&) {});
        ASSERT_TRUE(out.ok()) << c.name;
        EXPECT_EQ(*out, c.expected) << c.name;
    }
    EXPECT_THAT(reply_equation_labels("$$x$$ {#eq:a} $$y$$\n{#eq:b.c}. $$z$$ {#fig:q}"), ElementsAre("eq:a", "eq:b.c"));
}

// Without MathType objects a numbered equation is the three-cell table the
// manuscript's cross-reference template makes (display math in the middle,
// the number on the right), set as a block of its own wherever the letter
// wrote the equation.
TEST(ReplyEquations, WithoutMathTypeEquationsBecomeTables) {
    struct Case {
        const char* name;
        const char* letter;
        const char* expected;
    };
    const std::map<std::string, std::string> answers{{"eq:a", "Equation 3"}, {"eq:b", "Equation 12"}};
    const Case cases[] = {
        {"own_paragraph", "see\n\n$$ a = b $$ {#eq:a}\n\nafter\n",
         "see\n\n\n"
         "+:------+:--------------------------------------------------:+--------:+\n"
         "|       | $$a = b$$                                          | \\(3)    |\n"
         "+-------+----------------------------------------------------+---------+\n"
         "\n\nafter\n"},
        {"right_after_a_paragraph_line", "the rule is\n$$x$$ {#eq:a}\n",
         "the rule is\n\n"
         "+:------+:--------------------------------------------------:+--------:+\n"
         "|       | $$x$$                                              | \\(3)    |\n"
         "+-------+----------------------------------------------------+---------+\n"
         "\n"},
        {"text_before_and_after_on_its_line", "so $$x$$ {#eq:a} holds",
         "so \n\n"
         "+:------+:--------------------------------------------------:+--------:+\n"
         "|       | $$x$$                                              | \\(3)    |\n"
         "+-------+----------------------------------------------------+---------+\n"
         "\n\n holds"},
        {"in_a_block_quote", "> quoted\n> $$x$$ {#eq:b}\n> more\n",
         "> quoted\n>\n"
         "> +:------+:--------------------------------------------------:+--------:+\n"
         "> |       | $$x$$                                              | \\(12)   |\n"
         "> +-------+----------------------------------------------------+---------+\n"
         ">\n> more\n"},
        // A formula wider than the template's column widens it; a Chinese
        // character counts two columns, as Pandoc measures grid cells.
        {"wide_formula_widens_its_column",
         "$$\\text{\xE6\x8D\x9F\xE5\xA4\xB1} = "
         "\\frac{1}{N}\\sum_{i=1}^{N}\\left(y_i-f_\\theta(x_i)\\right)^2+\\lambda$$ {#eq:a}",
         "\n"
         "+:------+:-----------------------------------------------------------------------------------:+--------:+\n"
         "|       | $$\\text{\xE6\x8D\x9F\xE5\xA4\xB1} = "
         "\\frac{1}{N}\\sum_{i=1}^{N}\\left(y_i-f_\\theta(x_i)\\right)^2+\\lambda$$ | \\(3)    |\n"
         "+-------+-------------------------------------------------------------------------------------+---------+\n"},
    };
    for (const auto& c : cases) {
        auto out = render_reply_equations(c.letter, answers, defaults(), false, [](const std::string&) {});
        ASSERT_TRUE(out.ok()) << c.name;
        EXPECT_EQ(*out, c.expected) << c.name;
    }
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
    auto none = render_reply_equations("no equations", {}, settings, false, [](const std::string&) {});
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
