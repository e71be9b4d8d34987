#!/usr/bin/env python3
"""Checks the line numbers a reply letter gave its landmark placeholders
against an independent reading of a print of the manuscript.

Usage: reply-landmark-check.py PRINT.pdf LANDMARKS.tsv LETTER.txt [NAME]

PRINT.pdf is read with poppler's pdftotext (-bbox-layout), not with dorvel's
reader: a landmark's expected number is the margin number printed at the
height of the line where the phrase begins. LANDMARKS.tsv holds one line per
landmark: id, kind ("body", or "footnote" or "table" for a phrase printed in
a footnote or a table cell, whose lines Word does not number, so a letter
must leave it and warn) and the phrase as printed. LETTER.txt is the letter as `build-reply -o x.txt` wrote
it, one "ID (Line N)" per landmark ("ID (page P, line N)" or "ID (第P页第N行)"
where the numbering restarts: P counts the print's pages from 1), the
placeholder kept where it was left.

Prints one line: how many landmarks the letter numbered right, numbered
wrong, and left (every placeholder a letter leaves is named in its summary
warning), and how many the independent reading could not place; then the
first wrong ones.
"""
import html
import re
import subprocess
import sys


DASHES = {c: "-" for c in (0x2010, 0x2011, 0x2012, 0x2013, 0x2212)}


def read_print(pdf):
    """Per page: the margin numbers (value, centre) and the printed rows
    (centre, height, text without white space) top to bottom. The rows are
    made here from the words' boxes, since pdftotext's own lines follow its
    text flows, which cut a printed line into pieces out of order."""
    layout = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], check=True, capture_output=True,
                            text=True).stdout
    pages = []
    word = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>')
    for page in re.findall(r"<page\b.*?</page>", layout, re.S):
        last_body, in_footnotes = 0, False
        words = [(float(x0), float(y0), float(x1), float(y1), html.unescape(t)) for x0, y0, x1, y1, t in
                 word.findall(page)]
        text_left = min((w[0] for w in words if not w[4].isdigit()), default=0)
        numbers = [(int(w[4]), (w[1] + w[3]) / 2) for w in words if w[4].isdigit() and w[2] <= text_left]
        rest = sorted((w for w in words if not (w[4].isdigit() and w[2] <= text_left)),
                      key=lambda w: (w[1] + w[3]) / 2)
        rows = []  # [y0, y1, words]
        for w in rest:
            centre = (w[1] + w[3]) / 2
            if rows and rows[-1][0] <= centre <= rows[-1][1]:
                rows[-1][2].append(w)
            else:
                rows.append([w[1], w[3], [w]])
        # A phrase runs on from the last body line of a page to the first of
        # the next: the footnotes and the page number between them are left
        # out. The footnotes are the rows from the first whose margin number
        # falls back below the body's (LibreOffice counts footnote lines
        # apart, from 1).
        texts = []
        for y0, y1, row in rows:
            row.sort(key=lambda w: w[0])
            # Hyphens as the letter types them: a chapter number's
            # non-breaking hyphen ("图 3\u20111") is a hyphen.
            text = re.sub(r"\s+", "", "".join(w[4] for w in row)).translate(DASHES)
            centre = (y0 + y1) / 2
            near = sorted((abs(c - centre), n) for n, c in numbers if abs(c - centre) <= max((y1 - y0) / 2, 3.0))
            if near and not in_footnotes:
                # A tall row (an equation) may take the number of the row
                # beside it: only a number well below the body's restarts.
                if near[0][1] + 5 < last_body:
                    in_footnotes = True
                else:
                    last_body = max(last_body, near[0][1])
            if in_footnotes or text.isdigit():
                continue
            texts.append((centre, y1 - y0, text))
        pages.append((numbers, texts))
    return pages


def expected_numbers(pages, phrases, with_page):
    """The margin number beside the start of each phrase ("P/N" with its
    page P, counted from 1, when `with_page`); None where the phrase is not
    printed exactly once or has no number beside it."""
    stream, owner = [], []
    for p, (_, texts) in enumerate(pages):
        for k, (_, _, text) in enumerate(texts):
            stream.append(text)
            owner.extend([(p, k)] * len(text))
    joined = "".join(stream)
    out = {}
    for ident, phrase in phrases.items():
        # An inline formula ($...$) is printed as a picture or as math
        # characters: any short stretch stands for it.
        parts = [re.escape(re.sub(r"\s+", "", part)) for part in re.split(r"\$[^$]*\$", phrase)]
        # A phrase ending in a number is not the start of a longer one.
        guard = r"(?![0-9])" if phrase[-1:].isdigit() else ""
        found = [m.start() for m in re.finditer(".{0,12}?".join(parts) + guard, joined)]
        if len(found) != 1:
            out[ident] = None
            continue
        p, k = owner[found[0]]
        numbers, texts = pages[p]
        centre, height, _ = texts[k]
        near = [(abs(c - centre), n) for n, c in numbers if abs(c - centre) <= max(height, 3.0)]
        if not near:
            out[ident] = None
        else:
            out[ident] = "%d/%d" % (p + 1, min(near)[1]) if with_page else str(min(near)[1])
    return out


def main():
    pdf, table, letter = sys.argv[1:4]
    name = sys.argv[4] if len(sys.argv) > 4 else "letter"
    kinds, phrases = {}, {}
    for row in open(table, encoding="utf-8"):
        ident, kind, phrase = row.rstrip("\n").split("\t")
        kinds[ident], phrases[ident] = kind, phrase
    # "(Line N)", or with a numbering that restarts, "(page P, line N)" or
    # "(第P页第N行)": kept as "N" or "P/N".
    given = {}
    label = re.compile(r"^([A-Z]+[0-9]+) \((?:Line ([0-9]+)|page ([0-9]+), line ([0-9]+)|第([0-9]+)页第([0-9]+)行)\)\s*$")
    for line in open(letter, encoding="utf-8"):
        m = label.match(line)
        if m:
            page = m.group(3) or m.group(5)
            number = m.group(2) or m.group(4) or m.group(6)
            given[m.group(1)] = "%s/%s" % (page, number) if page else number
    with_page = any("/" in value for value in given.values())
    expected = expected_numbers(read_print(pdf), phrases, with_page)
    right, wrong, left, unplaced = 0, [], 0, 0
    for ident in phrases:
        if kinds[ident] != "body":
            if ident in given:
                wrong.append("%s numbered %s, but it stands in a %s" % (ident, given[ident], kinds[ident]))
            else:
                left += 1
            continue
        if expected[ident] is None:
            unplaced += 1
            if ident in given:
                wrong.append("%s numbered %s, but the print does not show it beside one line" % (ident, given[ident]))
            else:
                left += 1
        elif ident not in given:
            left += 1
        elif given[ident] == expected[ident]:
            right += 1
        else:
            wrong.append("%s numbered %s, printed beside %s" % (ident, given[ident], expected[ident]))
    print("%-7s %d landmarks: right %d, wrong %d, left with a warning %d; not placed by the independent reading %d"
          % (name, len(phrases), right, len(wrong), left, unplaced))
    for line in wrong[:12]:
        print("        wrong: " + line)


if __name__ == "__main__":
    main()
