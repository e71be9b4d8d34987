// The command families: fractions and stacks, fonts and accents,
// delimiters, physics shorthands, chemistry, plain TeX alignments, "\let"
// and the small commands. One table per family; each row an equation and
// its printed tree or exact message.
#include "internal.hpp"
#include "parse_helpers.hpp"

namespace dorvel::math::testing {
namespace {

constexpr const char* failed = R"~(Text("(Tex translation failed)"))~";

class CommandTable : public ParseTable {};

TEST_P(CommandTable, GivesTheTree) { EXPECT_EQ(parsed(GetParam().latex), GetParam().expected) << GetParam().latex; }

INSTANTIATE_TEST_SUITE_P(
    KeyEquations, CommandTable,
    ::testing::Values(
        ParseCase{"scripted_fence_around_sum", R"(\left(\sum_{i=1}^{n}\right)^2)",
                  R"([["\left(", SumGlyph(U+2211), "_", 'i', '=', '1', "^", 'n', " \right)^", '2']])"},
        ParseCase{"fence_opened_by_dot", R"(\left. x \right\})", "[OneSidedFence(['x'], '}', 1)]"},
        ParseCase{"not_equal", R"(\not=)", "[Not('=')]"},
        ParseCase{"not_over_fence_cancels", R"(\not\left(x\right))", "[Cancel(Fenced(['x'], '(', ')'), 1)]"},
        ParseCase{"vector_arrow_unwraps", R"(\vec{{x}})", "[ArrowAccent('x', 1, 0)]"},
        ParseCase{"let_sqrt_alias", R"(\let\a\sqrt{x} \a{y})", R"([["\let\a", Sqrt(['x'])], Sqrt(['y'])])"},
        ParseCase{"physics_matrix", R"(\mqty(a & b))", R"([Mixed("\mqty", {['(', 'a']}, " &", {['b', ')']})])"},
        ParseCase{"isotope", R"(\ce{^14_6C})", R"([["\ce{^", '1', '4', Scripts([], ['6'], -), 'C', "}"]])"},
        ParseCase{"plain_matrix", R"(\matrix{a & b \cr c & d})",
                  R"([Mixed("\matrix{", {'a'}, " &", {'b'}, "\cr", {'c'}, " &", {'d'}, "}")])"},
        ParseCase{"big_with_unknown_delimiter", R"(\big\foo)", R"(error: unsupported big delimiter: \foo)"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    FractionsRadicalsStacks, CommandTable,
    ::testing::Values(
        ParseCase{"unbraced_digits", R"(\frac12)", "[Frac('1', '2')]"},
        ParseCase{"unbraced_arguments_are_one_token", R"(\frac ab^2)", "[Scripts(Frac('a', 'b'), -, '2')]"},
        ParseCase{"spaces_before_braces", R"(\frac {a} {b})", "[Frac(['a'], ['b'])]"},
        ParseCase{"no_arguments", R"(\frac)", R"(["\frac"])"},
        ParseCase{"numerator_only", R"(\frac{a})", R"([["\frac", 'a']])"},
        ParseCase{"display_fraction", R"(\dfrac{a}{b})", "[StyleLevel(Frac(['a'], ['b']), 0)]"},
        ParseCase{"text_fraction_numerator_only_not_styled", R"(\tfrac{a})", R"([["\tfrac", 'a']])"},
        ParseCase{"continued_fraction_option", R"(\cfrac[l]{1}{x})", failed},
        ParseCase{"continued_fraction_empty_option", R"(\cfrac[]{1}{x})", failed},
        ParseCase{"continued_fraction_unclosed_option", R"(\cfrac[l)", "error: expected ']', found None"},
        ParseCase{"continued_fraction", R"(\cfrac {1}{x})", "[Frac(['1'], ['x'])]"},
        ParseCase{"display_binomial", R"(\dbinom{n}{k})", "[StyleLevel(Binomial(['n'], ['k'], 2), 0)]"},
        ParseCase{"text_binomial_missing_lower", R"(\tbinom{n})", "error: expected binomial lower"},
        ParseCase{"binomial_unbraced", R"(\dbinom nk)", "[StyleLevel(Binomial('n', 'k', 2), 0)]"},
        ParseCase{"genfrac_all_parts_is_tbinom", R"(\genfrac(){0pt}{1}{a}{b})",
                  "[StyleLevel(Binomial(['a'], ['b'], 2), 1)]"},
        ParseCase{"genfrac_empty_parts_is_frac", R"(\genfrac{}{}{}{}{a}{b})", "[Frac(['a'], ['b'])]"},
        ParseCase{"genfrac_zero_rule_is_a_bare_stack", R"(\genfrac{}{}{ 0.0em }{0}{a}{b})",
                  "[StyleLevel(Binomial(['a'], ['b'], 0), 0)]"},
        // Forms an object cannot draw are not translatable, never TeX text.
        ParseCase{"genfrac_one_delimiter", R"(\genfrac{ ( }{}{}{}{a}{b})", R"x(Text("(Tex translation failed)"))x"},
        ParseCase{"genfrac_thick_rule", R"(\genfrac{}{}{2pt}{}{a}{b})", R"x(Text("(Tex translation failed)"))x"},
        ParseCase{"genfrac_rule_in_parentheses", R"(\genfrac(){}{}{a}{b})", R"x(Text("(Tex translation failed)"))x"},
        ParseCase{"genfrac_script_style", R"(\genfrac{}{}{}{2}{a}{b})", R"x(Text("(Tex translation failed)"))x"},
        ParseCase{"genfrac_unknown_delimiter", R"(\genfrac{\foo})",
                  R"(error: unsupported genfrac left delimiter: \foo)"},
        ParseCase{"substack_rows", R"(\substack{a\\b})", R"([Substack({['a'] \\ ['b']})])"},
        ParseCase{"substack_empty", R"(\substack{})", "[Substack({})]"},
        ParseCase{"substack_trailing_break", R"(\substack{a\\})", "[Substack({['a']})]"},
        ParseCase{"substack_only_break", R"(\substack{\\})", "[Substack({[]})]"},
        ParseCase{"substack_unclosed", R"(\substack{a)", R"(error: expected \\ or closing brace for substack content)"},
        ParseCase{"substack_space_before_brace", R"(\substack {a})", "[['a']]"},
        ParseCase{"substack_cell_placeholder", R"(\substack{x \cfrac[l]{1}{2}})",
                  R"~([Substack({Text("(Tex translation failed)")})])~"},
        ParseCase{"substack_after_placeholder", R"(\substack{\cfrac[l]{1}{2} y})",
                  R"(error: expected \\ or closing brace for substack content)"},
        ParseCase{"substack_fraction_cell", R"(\substack{a \over b \\ c})",
                  R"([Substack({Frac(['a'], ['b']) \\ ['c']})])"},
        ParseCase{"root_without_brace", R"(\root 3\of x)", R"(["\root", '3', "\of", 'x'])"},
        ParseCase{"root_without_of", R"(\root{3} x)", R"(["\root", ['3'], 'x'])"},
        ParseCase{"root_braced_keeps_space", R"(\root {3}\of{x})", R"([["\root {", '3', "}\of", 'x']])"},
        ParseCase{"root_bracket_drops_space", R"(\root [3]\of{x})", R"([["\root", '[', '3', ']', "\of", 'x']])"},
        ParseCase{"root_space_before_of", R"(\root[3]  \of{x})", R"([["\root", '[', '3', ']', "  \of", 'x']])"},
        ParseCase{"placeholder_leaves_rest_of_group", R"({x \cfrac[l]{1}{2} y} z)",
                  "error: unexpected character Some('y')"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    FontsAccentsLinesArrows, CommandTable,
    ::testing::Values(
        ParseCase{"accent_on_atom", R"(\hat x)", "[Accent('x', 1)]"},
        ParseCase{"accent_on_group", R"(\hat{x})", "[Accent(['x'], 1)]"},
        ParseCase{"accent_at_end", R"(\hat)", R"(["\hat"])"},
        // As in TeX, an unbraced argument is one token and the scripts after
        // it belong to the accented atom: \hat m_t is \hat{m}_t.
        ParseCase{"accent_takes_one_token", R"(\hat m_t)", "[Scripts(Accent('m', 1), 't', -)]"},
        ParseCase{"braced_accent_keeps_its_scripts", R"(\hat{m_t})", "[Accent([Scripts('m', 't', -)], 1)]"},
        ParseCase{"vector_arrow_takes_one_token", R"(\vec v_1)", "[Scripts(ArrowAccent('v', 1, 0), '1', -)]"},
        ParseCase{"accent_on_symbol_then_power", R"(\tilde\alpha^2)", "[Scripts(Accent(U+03B1, 8), -, '2')]"},
        ParseCase{"accent_then_prime", R"(\bar x')", "[[Accent('x', 0), U+0027]]"},
        ParseCase{"alphabet_takes_one_token", R"(\mathbf x_1)", "[Scripts(MathAlphabet('x', Bold), '1', -)]"},
        ParseCase{"cancel_takes_one_token", R"(\cancel x^2)", "[Scripts(Cancel('x', 1), -, '2')]"},
        ParseCase{"nested_accents_take_one_token", R"(\dot\hat x_i)", "[Scripts(Accent(Accent('x', 1), 4), 'i', -)]"},
        ParseCase{"arrow_over_letters", R"(\overrightarrow{ab})", "[ArrowAccent(['a', 'b'], 1, 0)]"},
        ParseCase{"bold_group", R"(\mathbf{x})", "[MathAlphabet(['x'], Bold)]"},
        ParseCase{"blackboard_letter", R"(\Bbb R)", "[MathAlphabet('R', MathBb)]"},
        ParseCase{"emphasis_leaves_no_trace", R"(\emph{ab})", "[['a', 'b']]"},
        ParseCase{"text_italic", R"(\mathit{diff}\textit{y})",
                  "[MathAlphabet(['d', 'i', 'f', 'f'], Italic), MathAlphabet(['y'], Italic)]"},
        ParseCase{"sans_text_stays_tex", R"(\textsf{ab})", R"([["\textsf", 'a', 'b']])"},
        ParseCase{"sans_text_at_end", R"(\textsf)", R"(["\textsf"])"},
        ParseCase{"ring_accent", R"(\mathring{A})", "[Accent(['A'], 14)]"},
        ParseCase{"phantom_is_its_width_in_spaces", R"(\phantom{+})", "[[Space(4), Space(4), Space(2)]]"},
        ParseCase{"phantom_of_a_fraction_stays_tex", R"(\phantom{\frac{a}{b}})",
                  R"([["\phantom", Frac(['a'], ['b'])]])"},
        ParseCase{"hphantom_of_a_relation_between_operands", R"(\hphantom{a=b})", "[[Space(6), Space(8), Space(8)]]"},
        ParseCase{"mathrel_of_one_sign_is_the_sign", R"(\mathrel{=})", "['=']"},
        ParseCase{"mathbin_of_text_is_spaced", R"(\mathbin{\text{or}})", R"([[Space(2), Text("or"), Space(2)]])"},
        ParseCase{"boxed_is_a_frame", R"(\boxed{x+1})", "[Line(['x', '+', '1'], 2)]"},
        ParseCase{"boxed_unbraced", R"(\boxed x)", "[Line('x', 2)]"},
        ParseCase{"mathtt_is_typewriter", R"(\mathtt{x})", "[MathAlphabet(['x'], TypewriterText)]"},
        ParseCase{"under_arrows", R"(\underleftarrow{x}\underrightarrow{ab})",
                  "[ArrowAccent('x', 0, 1), ArrowAccent(['a', 'b'], 1, 1)]"},
        ParseCase{"ket", R"(\Ket{0})", R"([["\Ket", '0']])"},
        ParseCase{"breve_short_name", R"(\u{a})", "[Accent(['a'], 3)]"},
        ParseCase{"not_braced_relation", R"(\not{=})", "[Not(['='])]"},
        ParseCase{"not_over_sum_dropped", R"(\not{a+b})", "[['a', '+', 'b']]"},
        ParseCase{"not_at_end", R"(\not)", "error: expected not relation"},
        ParseCase{"cancel", R"(\cancel x)", "[Cancel('x', 1)]"}, ParseCase{"cancel_option", R"(\cancel[2]{x})", failed},
        ParseCase{"cancel_spaced_option", R"(\xcancel []{x})", failed},
        ParseCase{"overlap", R"(\mathllap{x})", R"([["\mathllap", 'x']])"},
        ParseCase{"overlap_two_groups", R"(\mathllap{x} {y})", R"([["\mathllap", 'x', 'y']])"},
        ParseCase{"overlap_unbraced", R"(\mathllap x)", "error: expected braced overlap content"},
        ParseCase{"overbrace_label", R"(\overbrace{a+b}^{n})", "[Brace(['a', '+', 'b'], 'n', 0)]"},
        ParseCase{"overbrace_subscript", R"(\overbrace{a+b}_{n})", "[Scripts(Brace(['a', '+', 'b'], -, 0), 'n', -)]"},
        ParseCase{"underbrace_label", R"(\underbrace{a}_{n})", "[Brace(['a'], 'n', 1)]"},
        ParseCase{"known_command_definition", R"(\def\R{\mathbb{R}}\R)",
                  R"([["\def", MathAlphabet('R', MathBb), [MathAlphabet(['R'], MathBb)]], "\R"])"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Delimiters, CommandTable,
    ::testing::Values(
        ParseCase{"parentheses", R"(\left( x \right))", "[Fenced(['x'], '(', ')')]"},
        // \middle closes the part before it with its delimiter.
        ParseCase{"middle_bar", R"(\left( x \middle| y \right))",
                  "[Fenced([OneSidedFence(['x'], '|', 1), 'y'], '(', ')')]"},
        ParseCase{"two_middles", R"(\left. a \middle| b \middle\| c \right.)",
                  "[[OneSidedFence([OneSidedFence(['a'], '|', 1), 'b'], U+2016, 1), 'c']]"},
        ParseCase{"middle_first_stays_tex", R"(\left( \middle| y \right))",
                  R"([Fenced([" \middle", '|', 'y'], '(', ')')])"},
        ParseCase{"closed_surface_integral", R"(\oiint+\oiiint)", "[IntegralSign(4), '+', IntegralSign(5)]"},
        ParseCase{"braces", R"(\left\{ x \right\})", "[Fenced(['x'], '{', '}')]"},
        ParseCase{"angles", R"(\left\langle x \right\rangle)", "[Fenced(['x'], U+3008, U+3009)]"},
        ParseCase{"bar_closed_by_angle", R"(\left| x \right\rangle)", "[Fenced(['x'], '|', U+3009)]"},
        ParseCase{"angle_not_closed_by_bar", R"(\left\langle x \right|)",
                  R"([[CommandSymbol("langle", U+3008), 'x', '|']])"},
        ParseCase{"closed_by_dot", R"(\left( x \right.)", "[OneSidedFence(['x'], '(', 0)]"},
        ParseCase{"opened_by_dot_angle", R"(\left. x \right\rangle)", "[OneSidedFence(['x'], U+3009, 1)]"},
        ParseCase{"both_dots", R"(\left. x \right.)", "[['x']]"},
        ParseCase{"both_dots_with_middle", R"(\left.\middle| x \right.)", R"([["\middle", '|', 'x']])"},
        ParseCase{"spaced_middle_kept_in_body", R"(\left. \middle| x \right.)", R"([[" \middle", '|', 'x']])"},
        ParseCase{"unmatched_pair", R"(\left( x \right])", "[['(', 'x', ']']]"},
        ParseCase{"two_command_delimiters", R"(\left\lceil x \right\rfloor)",
                  R"([[CommandSymbol("lceil", U+2308), ['x'], CommandSymbol("rfloor", U+230B)]])"},
        ParseCase{"group_delimiters_stay_tex", R"(\left\lgroup x \right\rgroup)",
                  R"([["\left\lgroup", 'x', "\right\rgroup"]])"},
        ParseCase{"less_than_words_stay_tex", R"(\left\lt x \right\gt)", R"([["\left\lt", 'x', "\right\gt"]])"},
        ParseCase{"nested_fences", R"(\left( \left[ x \right] \right))",
                  "[Fenced([Fenced(['x'], '[', ']')], '(', ')')]"},
        ParseCase{"no_right", R"(\left( x)", R"([["\left(", 'x']])"},
        ParseCase{"no_right_spaced_delimiter", R"(\left ( x)", R"([["\left (", 'x']])"},
        ParseCase{"unreadable_right", R"(\left( x \right\foo y)", R"([["\left(", 'x', "\right"], " \foo", 'y'])"},
        ParseCase{"unreadable_left", R"(\left\foo x)", R"(["\left\foo", 'x'])"},
        ParseCase{"fraction_in_fence", R"(\left( a \over b \right))", "[Fenced(Frac(['a'], ['b']), '(', ')')]"},
        ParseCase{"brace_does_not_end_fence", R"(\left( x } y \right))", R"([Fenced(['x', "}", 'y'], '(', ')')])"},
        ParseCase{"middle_dot_consumed", R"(\middle.)", R"(["\middle"])"},
        ParseCase{"middle_group_word", R"(\middle\lgroup)", R"(["\middle\lgroup"])"},
        ParseCase{"middle_delimiter_read_again", R"(\middle|)", R"(["\middle", '|'])"},
        ParseCase{"right_without_left", R"(x \right))", R"~(['x', " \right)"])~"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    PhysicsShorthands, CommandTable,
    ::testing::Values(
        ParseCase{"quantity_parentheses", R"(\qty(x))", R"([["\qty", '(', 'x', ')']])"},
        ParseCase{"quantity_sized", R"(\qty\big(x))", R"([["\qty", SizedDelimiter('('), 'x', ')']])"},
        ParseCase{"quantity_sized_braces", R"(\qty\big{x})", R"([["\qty\big", 'x']])"},
        ParseCase{"quantity_star", R"(\qty*{x})", R"([["\qty", '*', 'x']])"},
        ParseCase{"quantity_empty_group_then_size", R"(\qty\big{}\Big(x))",
                  R"([["\qty\big", SizedDelimiter('('), 'x', ')']])"},
        ParseCase{"long_name_takes_empty_group", R"(\quantity\big{}(x))", R"(["\quantity\big", '(', 'x', ')'])"},
        ParseCase{"quantity_at_end", R"(\qty)", R"(["\qty"])"},
        ParseCase{"quantity_star_at_end", R"(\qty*)", R"(["\qty*"])"},
        ParseCase{"absolute_value", R"(\abs{x})", R"([["\abs", 'x']])"},
        ParseCase{"absolute_value_sized_bars", R"(\abs\Big|x|)", R"([["\abs\Big", '|', 'x', '|']])"},
        ParseCase{"norm_star", R"(\norm*(v))", R"([["\norm", '*', '(', 'v', ')']])"},
        ParseCase{"commutator", R"(\comm{A}{B})", R"([["\comm", 'A', 'B']])"},
        ParseCase{"commutator_unbraced_second", R"(\comm{A} B)", R"([["\comm", 'A', 'B']])"},
        ParseCase{"commutator_missing_second", R"(\comm{A})", "error: expected comm argument"},
        ParseCase{"unclosed_delimiter", R"(\abs(x)", R"(error: unterminated physics delimiter for \abs)"},
        ParseCase{"nested_parentheses", R"(\abs(f(x)))", R"([["\abs", '(', 'f', '(', 'x', ')', ')']])"},
        ParseCase{"bar_in_braces_does_not_close", R"(\abs|a_{|}b|)",
                  R"([["\abs", '|', Scripts('a', '|', -), 'b', '|']])"},
        ParseCase{"absolute_value_in_empty_group", R"({\abs})", "error: expected abs content"},
        ParseCase{"braced_matrix", R"(\mqty{a & b \\ c & d})",
                  R"([Mixed("\mqty{", {'a'}, " &", {['b', 'c']}, " &", {'d'}, "}")])"},
        ParseCase{"braced_single_cell", R"(\mqty{a})", R"([Mixed("\mqty", {'a'})])"},
        ParseCase{"matrix_star_at_end", R"(\mqty*)", R"(["\mqty*"])"},
        ParseCase{"starred_delimited_matrix", R"(\mqty*(a))", R"([Mixed("\mqty", {['*', '(', 'a', ')']})])"},
        ParseCase{"xmat", R"(\xmat*{a}{2}{3})", R"([Mixed("\xmat", {['*', 'a', '2', '3']})])"},
        ParseCase{"zmat_missing_argument", R"(\zmat{a})", R"(["\zmat", ['a']])"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Chemistry, CommandTable,
    ::testing::Values(
        ParseCase{"formula", R"(\ce{H2O})",
                  "[[Scripts(MathAlphabet(['H'], RomanText), MathAlphabet(['2'], RomanText), -), "
                  "MathAlphabet(['O'], RomanText)]]"},
        // mhchem's coefficients, counts after a bracket, charges
        // and arrows.
        ParseCase{"reaction", R"(\ce{2Fe(OH)3 <=> Fe2O3 + 3H2O})",
                  R"([['2', MathAlphabet(['F', 'e'], RomanText), '(', MathAlphabet(['O'], RomanText), )"
                  R"(MathAlphabet(['H'], RomanText), Scripts(')', MathAlphabet(['3'], RomanText), -), )"
                  R"(CommandSymbol("rightleftharpoons", U+21CC), )"
                  R"(Scripts(MathAlphabet(['F', 'e'], RomanText), MathAlphabet(['2'], RomanText), -), )"
                  R"(Scripts(MathAlphabet(['O'], RomanText), MathAlphabet(['3'], RomanText), -), '+', '3', )"
                  R"(Scripts(MathAlphabet(['H'], RomanText), MathAlphabet(['2'], RomanText), -), )"
                  R"(MathAlphabet(['O'], RomanText)]])"},
        ParseCase{"charges", R"(\ce{SO4^{2-} + Na+ -> x})",
                  R"([[MathAlphabet(['S'], RomanText), Scripts(MathAlphabet(['O'], RomanText), )"
                  R"(MathAlphabet(['4'], RomanText), [MathAlphabet(['2'], RomanText), '-']), '+', )"
                  R"(Scripts(MathAlphabet(['N', 'a'], RomanText), -, '+'), )"
                  R"(CommandSymbol("longrightarrow", U+27F6), MathAlphabet(['x'], RomanText)]])"},
        ParseCase{"other_forms_stay_tex", R"(\ce{A ->[k] B})", R"([["\ce", 'A', '-', '>', '[', 'k', ']', 'B']])"},
        ParseCase{"empty_formula", R"(\ce{})", R"([["\ce"]])"},
        ParseCase{"braced_scripts", R"(\ce{^{14}_{6}C})", R"([["\ce{^", '1', '4', "_", '6', 'C', "}"]])"},
        ParseCase{"superscript_only", R"(\ce{^{235}U})", R"([["\ce{^", '2', '3', '5', 'U', "}"]])"},
        ParseCase{"letter_subscript_first_character", R"(\ce{^14_ab})",
                  R"([["\ce{^", '1', '4', Scripts([], ['a'], -), 'b', "}"]])"},
        ParseCase{"signed_subscript_stays_tex", R"(\ce{^14_-1e})", R"([["\ce{^", '1', '4', "_", '-', '1', 'e', "}"]])"},
        ParseCase{"unbraced", R"(\ce x)", R"(["\ce", 'x'])"},
        ParseCase{"caret_alone_is_ordinary", R"(\ce{^})", R"([["\ce", [[], "^"]]])"},
        ParseCase{"unclosed", R"(\ce{H2O)", R"(["\ce{", 'H', '2', 'O'])"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    PlainAlignments, CommandTable,
    ::testing::Values(
        ParseCase{"single_cell_has_no_braces", R"(\pmatrix{a})", R"([Mixed("\pmatrix", {'a'})])"},
        ParseCase{"row_break_joins_cells", R"(\matrix{a \\ b})", R"([Mixed("\matrix{", {['a', 'b']}, "}")])"},
        ParseCase{"row_break_before_bracket", R"(\matrix{a \\[2pt] b})",
                  R"([Mixed("\matrix{", {'a'}, "\\", {['[', '2', 'p', 't', ']', 'b']}, "}")])"},
        ParseCase{"row_break_before_hline", R"(\matrix{a \\ \hline b})",
                  R"([Mixed("\matrix{", {'a'}, "\\", {'b'}, "}")])"},
        ParseCase{"cases_row_break_before_separator", R"(\cases{x & y\\& z})",
                  R"([Mixed("\cases{", {'x'}, " &", {'y'}, " &", {'z'}, "}")])"},
        ParseCase{"separator_inside_fence", R"(\matrix{\left( a & b \right) & c})",
                  R"([Mixed("\matrix{", {Fenced(['a', " &", 'b'], '(', ')')}, " &", {'c'}, "}")])"},
        ParseCase{"unbraced", R"(\matrix x)", R"(["\matrix", 'x'])"},
        ParseCase{"eqalign", R"(\eqalign{x &= 1})", R"([Mixed("\eqalign{", {'x'}, " &", {['=', '1']}, "}")])"},
        ParseCase{"failing_cell_fails_the_equation", R"(\matrix{a & \begin})",
                  "error: expected braced environment name"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    LetAliases, CommandTable,
    ::testing::Values(ParseCase{"let_alone", R"(\let  )", R"(["\let"])"},
                      ParseCase{"name_only", R"(\let\a)", R"([["\let\a"]])"},
                      ParseCase{"sqrt_at_end", R"(\let\a\sqrt)", R"([["\let\a\sqrt"]])"},
                      ParseCase{"alias_removed_by_second_let", R"(\let\a\sqrt{x}\let\a\relax \a{y})",
                                R"([["\let\a", Sqrt(['x'])], ["\let\a\relax"], [" \a", 'y']])"},
                      ParseCase{"equals_sign_is_the_target", R"(\let\a=\sqrt)", R"([["\let\a", '='], "\sqrt"])"},
                      ParseCase{"font_commands_vanish", R"(\let\bold\mathbf)", R"(["\let"])"},
                      ParseCase{"lvert_stays_tex", R"(\let\a\lVert)", R"([["\let\a\lVert"]])"},
                      ParseCase{"vert_read_as_symbol", R"(\let\a\Vert)", R"([["\let\a", U+2016]])"},
                      ParseCase{"control_symbol_name", R"(\let\{)", R"([["\let", '{']])"},
                      ParseCase{"macro_bar_target", R"(\def\bar#1{x}\let\a\bar x)",
                                R"([["\def\bar#", '1', 'x'], ["\let\a", Line('x', 0)]])"},
                      ParseCase{"builtin_bar_target", R"(\let\a\bar x)", R"([["\let\a\bar"], 'x'])"},
                      ParseCase{"root_alias", R"(\let\a\sqrt[3]{x}\a{y})",
                                R"([["\let\a", Root(['3'], ['x'])], Sqrt(['y'])])"},
                      ParseCase{"alias_at_end", R"(\let\rt\sqrt{x}\rt)", R"([["\let\rt", Sqrt(['x'])], "\sqrt"])"},
                      ParseCase{"dangling_name", "\\let\\", "error: dangling backslash in let name"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    SmallCommands, CommandTable,
    ::testing::Values(
        // The box's text, its "$...$" read as math, on a background the
        // object leaves out.
        ParseCase{"colour_box", R"(\colorbox{yellow}{$x$ and y})",
                  R"([Color("\colorbox{yellow}", ['x', Text(" and y")])])"},
        ParseCase{"framed_colour_box", R"(\fcolorbox{red}{yellow}{x})",
                  R"([Color("\fcolorbox{red}{yellow}", Line(Text("x"), 2))])"},
        ParseCase{"colour_box_missing_content", R"(\colorbox{yellow})",
                  R"(["\colorbox", ['y', 'e', 'l', 'l', 'o', 'w']])"},
        ParseCase{"html_class", R"(\htmlClass{a}{b})", R"([["\htmlClass", 'a', 'b']])"},
        ParseCase{"char_hex", R"(\char"1F600)", R"([["\char\x22", '1', 'F', '6', '0', '0']])"},
        ParseCase{"char_hex_too_large", R"(\char"100000000)",
                  R"(error: invalid \char hex code 100000000: number too large to fit in target type)"},
        ParseCase{"char_hex_leading_zeros", R"(\char"000000041)",
                  R"([["\char\x22", '0', '0', '0', '0', '0', '0', '0', '4', '1']])"},
        ParseCase{"char_quote_without_digits", R"(\char"xyz)", R"(["\char\x22", 'x', 'y', 'z'])"},
        ParseCase{"char_decimal", R"(\char65)", R"(["\char", '6', '5'])"},
        ParseCase{"verb_unclosed", R"(\verb|abc)", R"(["\verb", 'a', 'b', 'c'])"},
        ParseCase{"verb_space_delimiter", R"(\verb x|)", R"(["\verb", 'x', '|'])"},
        ParseCase{"verb_bars", R"(\verb|a+b|)", R"([["\verb", '|', 'a', '+', 'b', '|']])"},
        ParseCase{"verb_braces", R"(\verb{a+b})", R"([["\verb", 'a', '+', 'b']])"},
        ParseCase{"hspace_is_spaces_of_its_width", R"(\hspace{1em}x)", "[[Space(5)], 'x']"},
        ParseCase{"hspace_star", R"(\hspace*{2.5em})", "[[Space(6), Space(4), Space(2)]]"},
        ParseCase{"hspace_in_points", R"(\hspace{5pt})", "[[Space(4), Space(2)]]"},
        ParseCase{"hspace_negative", R"(\hspace{-3mu})", "[[Space(1)]]"},
        ParseCase{"hspace_that_stretches_stays_tex", R"(\hspace{\fill})", R"(["\hspace", ["\fill"]])"},
        // A rule of no width is a strut; a visible or unreadable one stays TeX.
        ParseCase{"strut", R"(\left(\rule{0pt}{2em}x\right))", "[Fenced([Strut(0, 36), 'x'], '(', ')')]"},
        ParseCase{"strut_raised_below", R"(\rule[-1ex]{0.0mm}{10pt})", "[Strut(-8, 18)]"},
        ParseCase{"visible_rule_stays_tex", R"(\rule{1pt}{2em})", R"(["\rule", ['1', 'p', 't'], ['2', 'e', 'm']])"},
        ParseCase{"strut_of_a_relative_height_stays_tex", R"(\rule{0pt}{\baselineskip})",
                  R"(["\rule", ['0', 'p', 't'], ["\baselineskip"]])"},
        ParseCase{"si_quantity", R"(\SI{9.81}{m/s^2})",
                  "[[['9', '.', '8', '1'], Space(8), [MathAlphabet(['m', '/'], RomanText), "
                  "Scripts(MathAlphabet('s', RomanText), -, '2')]]]"},
        ParseCase{"si_unit_power_on_its_last_letter", R"(\si{kg^{-1}})",
                  "[[MathAlphabet('k', RomanText), Scripts(MathAlphabet('g', RomanText), -, ['-', '1'])]]"},
        ParseCase{"si_unit_macros_stay_tex", R"(\SI{3}{\meter})", R"(["\SI", ['3'], ["\meter"]])"},
        ParseCase{"bm_is_boldsymbol", R"(\bm{\theta})", "[MathAlphabet([U+03B8], BoldItalic)]"},
        ParseCase{"italic_capital_greek", R"(\varGamma)", R"([CommandSymbol("varGamma", U+0393)])"},
        ParseCase{"dots_by_their_use", R"(\dotsc\dotsm\lvert)", "[U+2026, U+22EF, '|']"},
        ParseCase{"enspace_is_half_an_em", R"(a\enspace b)", "['a', [Space(4), Space(2)], 'b']"},
        ParseCase{"hspace_at_end", R"(\hspace)", R"(["\hspace"])"}, ParseCase{"cline", R"(\cline{2-3})", "[[]]"},
        ParseCase{"cline_unbraced", R"(\cline 2)", R"(["\cline", '2'])"},
        ParseCase{"label_vanishes", R"(a\label{eq:1}+b)", "['a', [], '+', 'b']"},
        ParseCase{"reference_ends_the_equation", R"(a=\eqref{eq:1}+b)", failed},
        ParseCase{"reference_unbraced", R"(\ref x)", R"(["\ref", 'x'])"},
        ParseCase{"futurelet", R"(\futurelet\a\b c)", R"(["\futurelet\a\b", 'c'])"}),
    case_name);

// One name, one handler: a name that two families register would reach
// whichever handler the sort put first, and the other family's rules for it
// would never run.
TEST(CommandRegistry, EveryNameIsRegisteredByOneFamily) {
    const std::vector<CommandEntry> commands = registered_commands();
    ASSERT_FALSE(commands.empty());
    std::string twice;
    for (std::size_t i = 1; i < commands.size(); ++i)
        if (commands[i - 1].name == commands[i].name) twice += " \\" + std::string(commands[i].name);
    EXPECT_EQ(twice, "") << "registered by two families:" << twice;
}

}  // namespace
}  // namespace dorvel::math::testing
