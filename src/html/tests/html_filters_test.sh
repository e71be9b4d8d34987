#!/usr/bin/env bash
# Runs the two HTML Lua filters in the real engine on small inputs and checks
# the attributes they leave in Pandoc's HTML.
set -euo pipefail
root=$1
engine="$root/resources/bin/vqd-pandoc-worker"
filters="$root/resources/pandoc/filters/html"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Subfigure layout tables: nested tables of a subfigure figure are marked,
# a table in a plain figure is not.
cat > "$work/sub.html" <<'HTML'
<figure class="subfigures"><table><tr><td><table class="x"><tr><td>in</td></tr></table></td></tr></table><figcaption>c</figcaption></figure>
<figure><table><tr><td>plain</td></tr></table><figcaption>d</figcaption></figure>
HTML
out=$("$engine" -f html -t html --lua-filter "$filters/subfigure_layout_styles.lua" "$work/sub.html")
[ "$(grep -c 'vqd-subfigure-table' <<<"$out")" = 2 ] || fail "subfigure tables: $out"
grep -q '<table class="x vqd-subfigure-table">' <<<"$out" || fail "nested table keeps its class: $out"

# Subfigure widths: a panel given 45% of the text width sits in a layout
# column of half the text, so it takes 90% of its column; one given more
# than its column can hold takes the whole column; an absolute width stays.
cat > "$work/grid.md" <<'MD'
---
subfigGrid: true
---
<div id="fig:g">
![a](a.png){#fig:a width=45%} ![b](b.png){#fig:b width=30%}

![c](c.png){#fig:c width=80%} ![d](d.png){#fig:d width=4cm}

Panels
</div>

![Alone](e.png){#fig:e width=45%}
MD
out=$("$engine" -t html --filter pandoc-crossref --lua-filter "$filters/subfigure_layout_styles.lua" "$work/grid.md")
widths=$(grep -o '<img src="[a-e].png"[^>]*' <<<"$out" | sed -E 's/.*src="(.)\.png".*width: ?([^;"]*).*/\1=\2/' | tr '\n' ' ')
[ "$widths" = "a=90.0% b=60.0% c=100.0% d=4cm e=45.0% " ] || fail "subfigure widths: $widths"

# Revised cells: rows counted over head and bodies, columns by position,
# full-width separators, and pieces that are not whole numbers >= 1 ignored.
cat > "$work/rev.md" <<'MD'
| a | b | c |
|---|---|---|
| 1 | 2 | 3 |
| 4 | 5 | 6 |

: Cap {revision_rows="1, 3" revision-rows="2" revision_columns="2；0x3；-1；x"}

| p | q |
|---|---|
| r | s |

: All {revision-rows="*"}

| u | v |
|---|---|
| w | z |

: None {revision_rows="0, -1, x, 1.5"}
MD
out=$("$engine" -t html --lua-filter "$filters/revision_table_styles.lua" "$work/rev.md")
marked=$(grep -o '<t[dh] data-custom-style="Revision Char">[^<]*' <<<"$out" | sed 's/.*>//' | tr '\n' ' ')
[ "$marked" = "a b c 2 3 4 5 6 p q r s " ] || fail "revised cells: $marked"
echo "html filters: ok"
