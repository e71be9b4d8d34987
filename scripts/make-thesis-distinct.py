#!/usr/bin/env python3
"""Writes the thesis benchmark project with every formula distinct.

Usage: make-thesis-distinct.py DIR [options of the shared generator]

Runs the shared thesis generator (SHARED_MAKE_THESIS, else shared/bench/make-thesis.py
beside the checkout) with the same arguments, then replaces each formula of
its manuscript, inline and display, by one of its own: the shared generator's
2,000 formulas hold only a few dozen distinct ones, so that an empty equation
cache is barely tested. The formulas keep the shapes of a thesis (fractions,
sums, integrals, matrices, cases, accents) with numbers and letters that make
each one unique; the labels and the text around them stay as they were.
"""
import os
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
LETTERS = "abcdefghkmnpqrstuvwxyz"
GREEK = [r"\alpha", r"\beta", r"\gamma", r"\delta", r"\theta", r"\lambda", r"\mu", r"\sigma", r"\phi", r"\omega"]

DISPLAYS = [
    r"\mathcal{L}_{%(n)d}(\theta)=\frac{1}{%(n)d}\sum_{i=1}^{%(m)d}\left(y_i-f_\theta(x_{%(k)d})\right)^2",
    r"\theta_{t+%(n)d}=\theta_t-\eta_{%(k)d}\frac{\hat{m}_t}{\sqrt{\hat{v}_t}+%(m)d\epsilon}",
    r"\int_0^{%(n)d} e^{-%(k)d x^2}\,dx=\frac{\sqrt{\pi}}{%(m)d}",
    r"\begin{pmatrix}%(a)s&%(n)d\\%(k)d&%(b)s\end{pmatrix}^{-1}=\frac{1}{%(n)d%(a)s-%(k)d%(b)s}"
    r"\begin{pmatrix}%(b)s&-%(n)d\\-%(k)d&%(a)s\end{pmatrix}",
    r"\nabla\cdot\mathbf{E}_{%(n)d}=\frac{\rho_{%(k)d}}{\varepsilon_{%(m)d}}",
    r"\sum_{k=0}^{%(n)d}\binom{%(n)d}{k}%(a)s^k %(b)s^{%(n)d-k}=(%(a)s+%(b)s)^{%(n)d}",
    r"f_{%(n)d}(x)=\begin{cases}x^{%(k)d} & x\ge %(m)d\\ -%(a)s x & x<%(m)d\end{cases}",
    r"\lim_{n\to\infty}\left(1+\frac{%(k)d}{n}\right)^{%(m)d n}=e^{%(k)d}",
]
INLINES = [
    r"x_{%(n)d}^{%(k)d}+%(a)s",
    r"%(g)s_{%(n)d}",
    r"\frac{%(a)s}{%(n)d}",
    r"%(a)s^{%(k)d}+%(b)s_{%(n)d}",
    r"\sqrt{%(a)s_{%(n)d}+%(k)d}",
    r"\hat{%(a)s}_{%(n)d}",
]

DISPLAY = re.compile(r"\$\$ (.+?) \$\$")
INLINE = re.compile(r"(?<!\$)\$(?!\$)([^$\n]+?)\$(?!\$)")


def values(i):
    return {
        "n": i + 2,
        "k": i % 7 + 1,
        "m": i % 11 + 2,
        "a": LETTERS[i % len(LETTERS)],
        "b": LETTERS[(i // len(LETTERS) + 3) % len(LETTERS)],
        "g": GREEK[i % len(GREEK)],
    }


def main():
    generator = os.environ.get("SHARED_MAKE_THESIS") or str(HERE.parent.parent / "shared/bench/make-thesis.py")
    if not os.path.isfile(generator):
        generator = "/work/shared/bench/make-thesis.py"
    subprocess.run([sys.executable, generator] + sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
    manuscript = pathlib.Path(sys.argv[1]) / "manuscript.md"
    text = manuscript.read_text(encoding="utf-8")
    counter = iter(range(10**9))

    def display(_):
        i = next(counter)
        return "$$ " + DISPLAYS[i % len(DISPLAYS)] % values(i) + " $$"

    def inline(_):
        i = next(counter)
        return "$" + INLINES[i % len(INLINES)] % values(i) + "$"

    text = DISPLAY.sub(display, text)
    text = INLINE.sub(inline, text)
    manuscript.write_text(text, encoding="utf-8")
    count = next(counter)
    print("formulas %d, all distinct" % count)


if __name__ == "__main__":
    main()
