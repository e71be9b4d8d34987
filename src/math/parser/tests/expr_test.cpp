// The tree builders, normalisation and the search for literal TeX.
#include <gtest/gtest.h>

#include "dorvel/math/parser/expr.hpp"

namespace dorvel::math {
namespace {

Expr raw(std::string t) { return RawTex{std::move(t)}; }
Expr ch(char32_t c) { return Char{c}; }
Expr row(std::vector<Expr> items) { return Row{std::move(items)}; }
Expr mixed(std::vector<MixedPiece> pieces) { return Mixed{std::move(pieces)}; }

struct TreeCase {
    const char* name;
    Expr result;
    const char* printed;
};

class TreeBuilders : public testing::TestWithParam<TreeCase> {};

TEST_P(TreeBuilders, GiveThePrintedTree) { EXPECT_EQ(print_expr(GetParam().result), GetParam().printed); }

Expr matrix_with_raw_cells() {
    Matrix m;
    m.rows = {{row({raw("a"), raw("b")})}};
    return m;
}

std::vector<Expr> flatten_onto_z() {
    std::vector<Expr> items{ch('z')};
    push_flatten(items, row({ch('a'), row({ch('b')})}));
    return items;
}

std::vector<MixedPiece> to_mixed(Expr e) {
    std::vector<MixedPiece> pieces;
    expr_to_mixed(pieces, std::move(e));
    return pieces;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeBuilders,
    testing::Values(
        TreeCase{"normalize_merges_adjacent_raw", normalize_expr(row({raw("a"), raw("b"), ch('x'), raw("c")})),
                 R"(["ab", 'x', "c"])"},
        TreeCase{"normalize_keeps_raw_after_nested_row", normalize_expr(row({row({raw("a")}), raw("b")})),
                 R"([["a"], "b"])"},
        TreeCase{"normalize_leaves_mixed_alone", normalize_expr(mixed({MixedPiece::math(row({raw("a"), raw("b")}))})),
                 R"(Mixed({["a", "b"]}))"},
        TreeCase{"normalize_reaches_matrix_cells", normalize_expr(matrix_with_raw_cells()), R"(Matrix({["ab"]}, 0))"},
        TreeCase{"normalize_keeps_empty_and_single_rows", normalize_expr(row({row({}), row({ch('a')})})),
                 R"([[], ['a']])"},
        TreeCase{"prefix_dropped_before_char", prefix_raw_text(ch('x'), " "), "'x'"},
        TreeCase{"prefix_before_raw", prefix_raw_text(raw("\\foo"), "  "), R"("  \foo")"},
        TreeCase{"prefix_through_color_in_row", prefix_raw_text(row({Color{"red", raw("\\x")}, ch('y')}), " "),
                 R"([Color("red", " \x"), 'y'])"},
        TreeCase{"prefix_into_leading_text_piece", prefix_raw_text(mixed({MixedPiece::text("t")}), "  "),
                 R"(Mixed("  t"))"},
        TreeCase{"prefix_dropped_before_math_piece", prefix_raw_text(mixed({MixedPiece::math(ch('a'))}), " "),
                 R"(Mixed({'a'}))"},
        TreeCase{"leading_raw_skips_wrappers", prefix_leading_raw(row({StyleLevel{raw("x"), 2}}), " "),
                 R"([StyleLevel("x", 2)])"},
        TreeCase{"unwrap_one_level_only", unwrap_single_row(row({row({ch('a')})})), "['a']"},
        TreeCase{"unwrap_keeps_empty_row", unwrap_single_row(row({})), "[]"},
        TreeCase{"push_flatten_one_level", row(flatten_onto_z()), "['z', 'a', ['b']]"},
        TreeCase{"raw_command_row_splices", raw_command_row("foo", row({ch('a'), ch('b')})), R"(["\foo", 'a', 'b'])"},
        TreeCase{"raw_prefix_row_keeps_empty_prefix", raw_prefix_row("", {}), R"([""])"},
        TreeCase{"expr_to_mixed_splits_runs_at_raw", mixed(to_mixed(row({ch('a'), ch('b'), raw("\\x"), ch('c')}))),
                 R"(Mixed({['a', 'b']}, "\x", {'c'}))"},
        TreeCase{"expr_to_mixed_of_empty_row", mixed(to_mixed(row({}))), "Mixed()"},
        TreeCase{"string_to_chars_decodes_utf8", row(string_to_chars("a\xC3\xA9")), "['a', U+00E9]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MixedBuilders, JoinTextAndSkipEmptyPieces) {
    std::vector<MixedPiece> pieces;
    push_mixed_math(pieces, ch('a'));
    push_mixed_text(pieces, "");
    push_mixed_text(pieces, "x");
    push_mixed_text(pieces, "y");
    push_mixed_math(pieces, row({}));
    push_mixed_math(pieces, row({ch('b')}));
    EXPECT_EQ(print_expr(mixed(std::move(pieces))), R"(Mixed({'a'}, "xy", {'b'}))");
}

struct PredicateCase {
    const char* name;
    Expr tree;
    bool contains_raw;
    bool raw_only;
};

class TreePredicates : public testing::TestWithParam<PredicateCase> {};

TEST_P(TreePredicates, Answer) {
    EXPECT_EQ(contains_raw_tex(GetParam().tree), GetParam().contains_raw);
    EXPECT_EQ(is_raw_tex_only(GetParam().tree), GetParam().raw_only);
}

Expr table_with_raw_only_in_tag() {
    Table t;
    t.rows = {{ch('a')}};
    t.row_labels.push_back(RowLabel{Box<Expr>(raw("x")), std::nullopt, 0, 0});
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreePredicates,
    testing::Values(PredicateCase{"mixed_with_empty_text_piece", mixed({MixedPiece::text("")}), true, false},
                    PredicateCase{"mixed_with_plain_math", mixed({MixedPiece::math(ch('a'))}), false, false},
                    PredicateCase{"raw_only_in_row_label_tag", table_with_raw_only_in_tag(), false, false},
                    PredicateCase{"raw_deep_in_scripts", Scripts{ch('x'), std::nullopt, Box<Expr>(row({raw("\\y")}))},
                                  true, false},
                    PredicateCase{"empty_row", row({}), false, false},
                    PredicateCase{"nested_raw_rows", row({row({raw("x")}), raw("y")}), true, true},
                    PredicateCase{"raw_and_char", row({raw("x"), ch('y')}), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Expr, CopiesDeeplyAndComparesByValue) {
    Expr original = Frac{row({ch('a')}), Scripts{ch('x'), Box<Expr>(ch('1')), std::nullopt}};
    Expr copy = original;
    ASSERT_EQ(copy, original);
    std::get<Row>(*std::get<Frac>(copy).numerator).items.push_back(ch('b'));
    EXPECT_NE(copy, original);
    EXPECT_EQ(print_expr(original), "Frac(['a'], Scripts('x', '1', -))");
    EXPECT_EQ(original.kind(), 23u);
    EXPECT_EQ(expr_kind_name(original.kind()), "Frac");
    EXPECT_EQ(expr_kind_name(43), "Scripts");
}

TEST(Expr, PrintsTablesAndEscapes) {
    Table t;
    t.rows = {{row({ch('a')}), row({})}, {row({ch('c')})}};
    t.row_spaces = {" ", "\r\n"};
    t.separator_spaces = {{""}, {}};
    t.closing_space = " ";
    t.row_labels = {RowLabel{}, RowLabel{std::nullopt, std::string("\\notag"), 0, 1}};
    t.kind = 1;
    EXPECT_EQ(print_expr(t), R"(Table({['a'] & [] \\ ['c']}, [" ", "\x0D\x0A"], [[""], []], " ", )"
                             R"([Label(-, -, 0, 0), Label(-, "\notag", 0, 1)], -, 1))");
    EXPECT_EQ(print_expr(Text{"say \"hi\""}), R"(Text("say \x22hi\x22"))");
    EXPECT_EQ(print_expr(ch('\'')), "U+0027");
}

}  // namespace
}  // namespace dorvel::math
