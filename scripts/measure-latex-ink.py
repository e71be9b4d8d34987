#!/usr/bin/env python3
"""Measures LaTeX's own typesetting of the formulas in the preview tests'
reference table and writes the measured ink pieces back into it.

    scripts/measure-latex-ink.py [BUILD_DIR]

Each row of src/latex2wmf/tests/data/latex_ink.tsv names a layout path and a
formula; its third column is rewritten with the ink pieces (see
src/latex2wmf/tests/ink_pieces.hpp) that xelatex with unicode-math makes of
the formula in display style at 12 pt: XITS Math for the typesetting path
(its default math font, also the text font there), STIX Two Math for the rows
of that path named typeset-stix, Latin Modern Math for the
TeX-style path (the Computer Modern shapes of its engine). Pieces are in em,
x from the formula's leftmost ink, y from the baseline, growing downwards.

Only the machine that measures needs xelatex (Debian texlive-xetex and
texlive-latex-recommended), pdftocairo (poppler-utils) and the built-in math
fonts of scripts/setup.sh; the tests read the table alone.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "src/latex2wmf/tests/data/latex_ink.tsv")
# 12 TeX points in the PDF's big points, the unit pdftocairo writes.
SIZE = 12.0 * 72 / 72.27

FONTS = {
    "typeset": "\\setmainfont{{XITSMath-Regular.otf}}[Path={dir}/]\n\\setmathfont{{XITSMath-Regular.otf}}[Path={dir}/]\n",
    "typeset-stix": "\\setmainfont{{STIXTwoMath-Regular.otf}}[Path={dir}/]\n\\setmathfont{{STIXTwoMath-Regular.otf}}[Path={dir}/]\n",
    "texlayout": "",  # unicode-math's default: Latin Modern Math, Latin Modern Roman
}

DOCUMENT = r"""\documentclass[12pt,border=6pt]{{standalone}}
\usepackage{{amsmath}}
\usepackage{{unicode-math}}
{fonts}\begin{{document}}
\rule{{1pt}}{{1pt}}\hspace{{8pt}}$\displaystyle {formula}$
\end{{document}}
"""


def font_dir():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.environ["HOME"], ".cache")
    return os.environ.get("DORVEL_MATH_FONT_DIR") or os.path.join(cache, "dorvel-setup", "math-fonts")


def measure(tool, path, formula, work):
    tex = os.path.join(work, "f.tex")
    with open(tex, "w", encoding="utf-8") as f:
        f.write(DOCUMENT.format(fonts=FONTS[path].format(dir=font_dir()), formula=formula))
    subprocess.run(["xelatex", "-interaction=nonstopmode", "-halt-on-error", "f.tex"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    # -noshrink: without it pdftocairo scales the page down to about 96 %
    # ("to fit the paper"), and every piece with it.
    subprocess.run(["pdftocairo", "-svg", "-noshrink", "f.pdf", "f.svg"], cwd=work, check=True)
    out = subprocess.run([tool, os.path.join(work, "f.svg")], check=True, capture_output=True, text=True).stdout
    boxes = [tuple(float(v) for v in line.split()) for line in out.splitlines() if line.strip()]
    # The rule is the leftmost piece: its bottom is the baseline.
    rule, pieces = boxes[0], boxes[1:]
    baseline = rule[3]
    x0 = min(b[0] for b in pieces)
    em = lambda v: f"{v / SIZE:.4f}"
    return ";".join(",".join([em(b[0] - x0), em(b[1] - baseline), em(b[2] - x0), em(b[3] - baseline)]) for b in pieces)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    subprocess.run(["cmake", "--build", build, "--target", "dorvel_ink_pieces"], check=True, stdout=subprocess.DEVNULL)
    tool = os.path.join(build, "src/latex2wmf/dorvel_ink_pieces")
    with open(TABLE, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    with tempfile.TemporaryDirectory(prefix="dorvel-latex-ink-") as work:
        for line in lines:
            if not line.strip() or line.startswith("#"):
                out.append(line)
                continue
            path, formula = line.split("\t")[:2]
            out.append("\t".join([path, formula, measure(tool, path, formula, work)]))
            print(f"{path}\t{formula}")
    with open(TABLE, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
