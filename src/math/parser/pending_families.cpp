// Command families whose handlers are not written yet: each name is
// registered so that it keeps its place in the dispatcher's order, and
// reads as a command that nothing knows (literal TeX with its arguments).
#include "internal.hpp"

namespace dorvel::math {

namespace {

// One handler serves the whole table, since it takes the name from the call and not from the row
// that matched. It reads no input itself: the state goes on untouched, with the cursor where the
// dispatcher left it, and parse_unknown_command decides what is consumed. Its result is returned
// as it is, so errors pass straight through.
ParseResult kept_as_unknown(ParserState& s, CommandCall& call) { return parse_unknown_command(s, std::string(call.name)); }

// Expands to the braces of one CommandEntry, so DORVEL_PENDING("frac") becomes {"frac",
// kept_as_unknown}. It is undefined right after the table, which keeps the short-lived macro out
// of the rest of the translation unit.
#define DORVEL_PENDING(name) {name, kept_as_unknown}
// Names are written without the backslash and differ by case, so "bra" and "Bra" need a row each.
// The rows under physics shorthands carry the same names that physics_commands() registers with
// handlers of its own, so both tables have an entry for each of them; keep this in mind when a
// name is added or removed on either side. When a family gets a real handler, its rows here still
// point to kept_as_unknown until they are taken out.
constexpr CommandEntry commands[] = {
    // fractions, radicals and stacks
    DORVEL_PENDING("frac"), DORVEL_PENDING("dfrac"), DORVEL_PENDING("tfrac"), DORVEL_PENDING("cfrac"),
    DORVEL_PENDING("dbinom"), DORVEL_PENDING("tbinom"), DORVEL_PENDING("genfrac"), DORVEL_PENDING("root"),
    DORVEL_PENDING("substack"),
    // fonts, accents, lines and arrows
    DORVEL_PENDING("mathrm"), DORVEL_PENDING("textrm"), DORVEL_PENDING("mathbf"), DORVEL_PENDING("textbf"),
    DORVEL_PENDING("bold"), DORVEL_PENDING("boldsymbol"), DORVEL_PENDING("texttt"), DORVEL_PENDING("mathsf"),
    DORVEL_PENDING("mathbb"), DORVEL_PENDING("Bbb"), DORVEL_PENDING("mathscr"), DORVEL_PENDING("mathfrak"),
    DORVEL_PENDING("mathit"), DORVEL_PENDING("textit"), DORVEL_PENDING("emph"), DORVEL_PENDING("mathnormal"),
    DORVEL_PENDING("textnormal"), DORVEL_PENDING("textup"), DORVEL_PENDING("textmd"), DORVEL_PENDING("textsf"),
    DORVEL_PENDING("mathtt"), DORVEL_PENDING("bar"), DORVEL_PENDING("hat"), DORVEL_PENDING("widehat"),
    DORVEL_PENDING("dot"), DORVEL_PENDING("ddot"), DORVEL_PENDING("dddot"), DORVEL_PENDING("ddddot"),
    DORVEL_PENDING("tilde"), DORVEL_PENDING("acute"), DORVEL_PENDING("grave"), DORVEL_PENDING("breve"),
    DORVEL_PENDING("u"), DORVEL_PENDING("check"), DORVEL_PENDING("v"), DORVEL_PENDING("overline"),
    DORVEL_PENDING("underline"), DORVEL_PENDING("vec"), DORVEL_PENDING("overrightarrow"),
    DORVEL_PENDING("overleftarrow"), DORVEL_PENDING("overleftrightarrow"), DORVEL_PENDING("overbrace"),
    DORVEL_PENDING("underbrace"), DORVEL_PENDING("Overrightarrow"), DORVEL_PENDING("boxed"),
    DORVEL_PENDING("utilde"), DORVEL_PENDING("underbar"), DORVEL_PENDING("widecheck"),
    DORVEL_PENDING("overbracket"), DORVEL_PENDING("underbracket"), DORVEL_PENDING("operatornamewithlimits"),
    DORVEL_PENDING("ket"), DORVEL_PENDING("Ket"), DORVEL_PENDING("bra"), DORVEL_PENDING("Bra"),
    DORVEL_PENDING("braket"), DORVEL_PENDING("Braket"), DORVEL_PENDING("set"), DORVEL_PENDING("Set"),
    DORVEL_PENDING("underleftarrow"), DORVEL_PENDING("underrightarrow"), DORVEL_PENDING("underleftrightarrow"),
    DORVEL_PENDING("overleftharpoon"), DORVEL_PENDING("overrightharpoon"), DORVEL_PENDING("vcenter"),
    DORVEL_PENDING("phase"), DORVEL_PENDING("bm"), DORVEL_PENDING("sout"), DORVEL_PENDING("cancel"),
    DORVEL_PENDING("bcancel"), DORVEL_PENDING("xcancel"), DORVEL_PENDING("not"), DORVEL_PENDING("mathclap"),
    DORVEL_PENDING("mathllap"), DORVEL_PENDING("mathrlap"),
    // delimiters
    DORVEL_PENDING("left"), DORVEL_PENDING("middle"),
    // physics shorthands
    DORVEL_PENDING("qty"), DORVEL_PENDING("quantity"), DORVEL_PENDING("abs"), DORVEL_PENDING("norm"),
    DORVEL_PENDING("comm"), DORVEL_PENDING("acomm"), DORVEL_PENDING("commutator"),
    DORVEL_PENDING("anticommutator"), DORVEL_PENDING("poissonbracket"), DORVEL_PENDING("xmat"),
    DORVEL_PENDING("zmat"), DORVEL_PENDING("mqty"), DORVEL_PENDING("pmqty"), DORVEL_PENDING("Pmqty"),
    DORVEL_PENDING("bmqty"), DORVEL_PENDING("vmqty"), DORVEL_PENDING("smqty"), DORVEL_PENDING("spmqty"),
    DORVEL_PENDING("sPmqty"), DORVEL_PENDING("sbmqty"), DORVEL_PENDING("svmqty"), DORVEL_PENDING("mdet"),
    DORVEL_PENDING("smdet"), DORVEL_PENDING("matrixquantity"), DORVEL_PENDING("matrixdeterminant"),
    DORVEL_PENDING("smallmatrixquantity"), DORVEL_PENDING("dmat"), DORVEL_PENDING("imat"),
    DORVEL_PENDING("pmat"), DORVEL_PENDING("admat"),
    // chemistry
    DORVEL_PENDING("ce"),
    // plain TeX alignments
    DORVEL_PENDING("matrix"), DORVEL_PENDING("pmatrix"), DORVEL_PENDING("array"), DORVEL_PENDING("eqalign"),
    DORVEL_PENDING("eqalignno"), DORVEL_PENDING("leqalignno"), DORVEL_PENDING("cases"),
    // let aliases
    DORVEL_PENDING("let"),
    // small commands
    DORVEL_PENDING("colorbox"), DORVEL_PENDING("fcolorbox"), DORVEL_PENDING("htmlId"),
    DORVEL_PENDING("htmlClass"), DORVEL_PENDING("htmlStyle"), DORVEL_PENDING("htmlData"),
    DORVEL_PENDING("char"), DORVEL_PENDING("verb"), DORVEL_PENDING("ref"), DORVEL_PENDING("eqref"),
    DORVEL_PENDING("label"), DORVEL_PENDING("hspace"), DORVEL_PENDING("cline"), DORVEL_PENDING("futurelet"),
};
#undef DORVEL_PENDING

}  // namespace

// The span points into a constexpr array at namespace scope, so it stays valid for the whole run
// and callers need not copy the entries. Its length follows the array, so a new row needs no count
// to be updated. The entries keep the order in which they are written above.
std::span<const CommandEntry> pending_family_commands() { return commands; }

}  // namespace dorvel::math
