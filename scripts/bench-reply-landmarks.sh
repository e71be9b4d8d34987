#!/usr/bin/env bash
# How many of a thesis's landmark phrases a reply letter numbers as a
# reviewer sees them in Word. The reference is a print laid out as Word lays
# the manuscript out: its DOCX with every character indent (w:firstLineChars,
# w:hangingChars, which LibreOffice ignores) also written as the length Word
# sets for it (the characters times the style's font size), printed by
# LibreOffice. Two measures per dorvel:
# - its letter from its own print beside its letter from the reference print
#   (its own reading of both, so only the print differs);
# - its letter from its own print checked against an independent reading of
#   the reference print (scripts/reply-landmark-check.py, by poppler's
#   pdftotext): right, wrong, or left with a warning (a footnote's phrase must
#   be left: Word does not number footnote lines).
# The English thesis (shared/bench/make-thesis.py) has 520 landmarks: the 400
# sentences "As Equation N shows", the 80 figure and the 40 table captions.
# THESIS_LANG=zh takes the Chinese thesis of scripts/make-thesis-zh.py, whose
# letter and landmark table it writes itself (body text, indented paragraph
# starts, full-width spaces, captions, table cells and footnotes).
# LINE_NUMBERS=newPage (or newSection) prints the manuscript with numbers
# that restart; a letter then names the page with each line.
#   scripts/bench-reply-landmarks.sh
#   THESIS_LANG=zh scripts/bench-reply-landmarks.sh
#   THESIS_LANG=zh LINE_NUMBERS=newPage scripts/bench-reply-landmarks.sh
# Environment: DORVEL (default build/src/cli/dorvel), BEFORE (another dorvel
# measured beside it), MAKE_THESIS (the thesis generator), THESIS_LANG,
# LINE_NUMBERS, KEEP=1 (keep the work folder).
set -euo pipefail
check=$(cd "$(dirname "$0")" && pwd)/reply-landmark-check.py
. "$(dirname "$0")/thesis-project.sh" bench-landmarks

if [ ! -f landmarks.md ]; then
  {
    printf -- '---\ntitle: Landmarks\n---\n\n'
    for n in $(seq 1 400); do printf 'E%d (Line `As Equation %d shows`)\n\n' "$n" "$n"; done
    for n in $(seq 1 80); do printf 'F%d (Line `Figure caption %d\\.`)\n\n' "$n" "$n"; done
    for n in $(seq 1 40); do printf 'T%d (Line `Table caption %d\\b`)\n\n' "$n" "$n"; done
  } > landmarks.md
  {
    for n in $(seq 1 400); do printf 'E%d\tbody\tAs Equation %d shows\n' "$n" "$n"; done
    for n in $(seq 1 80); do printf 'F%d\tbody\tFigure caption %d.\n' "$n" "$n"; done
    for n in $(seq 1 40); do printf 'T%d\tbody\tTable caption %d\n' "$n" "$n"; done
  } > landmarks.tsv
fi
total=$(wc -l < landmarks.tsv)
[ -z "${LINE_NUMBERS:-}" ] || sed -i "s/^docxShowLineNumbers:.*/docxShowLineNumbers: $LINE_NUMBERS/" style.yml

"$dorvel" build docx manuscript.md -o "$work/manuscript.docx" >/dev/null 2>&1
python3 - "$work/manuscript.docx" "$work/word-like.docx" <<'PY'
import re, sys, zipfile
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
src, dst = sys.argv[1:]
with zipfile.ZipFile(src) as z:
    parts = {n: z.read(n) for n in z.namelist()}
styles = parts["word/styles.xml"].decode("utf-8")
# Half-points of each style (its own w:sz, else its base's, else the defaults').
default = re.search(r"<w:rPrDefault>.*?<w:sz w:val=\"(\d+)\"", styles, re.S)
default = int(default.group(1)) if default else 20
blocks = {m.group(1): m.group(0) for m in re.finditer(r"<w:style\b[^>]*w:styleId=\"([^\"]+)\".*?</w:style>", styles, re.S)}
def size(sid, seen=()):
    block = blocks.get(sid)
    if block is None or sid in seen: return default
    own = re.search(r"<w:rPr>.*?<w:sz w:val=\"(\d+)\"", block, re.S)
    if own: return int(own.group(1))
    base = re.search(r"<w:basedOn w:val=\"([^\"]+)\"", block)
    return size(base.group(1), seen + (sid,)) if base else default
def add_lengths(match):
    block, sid = match.group(0), match.group(1)
    def ind(m):
        tag = m.group(0)
        for chars, length in (("firstLineChars", "firstLine"), ("hangingChars", "hanging")):
            c = re.search(r"w:%s=\"(-?\d+)\"" % chars, tag)
            if c and ("w:%s=" % length) not in tag:
                tag = tag.replace("<w:ind", "<w:ind w:%s=\"%d\"" % (length, round(int(c.group(1)) * size(sid) / 10)), 1)
        return tag
    return re.sub(r"<w:ind\b[^>]*>", ind, block)
styles = re.sub(r"<w:style\b[^>]*w:styleId=\"([^\"]+)\".*?</w:style>", add_lengths, styles, flags=re.S)
parts["word/styles.xml"] = styles.encode("utf-8")
with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items(): z.writestr(name, data)
PY
soffice "-env:UserInstallation=file://$work/print/profile" --headless --convert-to pdf --outdir "$work" \
  "$work/word-like.docx" >/dev/null 2>&1

# numbers FILE: one line per landmark, "E1 (Line 123)", the placeholder kept where unfilled.
numbers() { grep -E '^[A-Z]+[0-9]+ ' "$1" | sed -E 's/\(Line `[^`]*`\)/(unfilled)/'; }
measure() {
  local name=$1 program=$2
  rm -rf "$DORVEL_HOME"/projects/*/cache/reply
  "$program" build-reply landmarks.md -o "$work/$name.txt" >/dev/null 2>"$work/$name.err" || cat "$work/$name.err" >&2
  "$program" build-reply landmarks.md --manuscript-line-source "$work/word-like.pdf" -o "$work/$name-word.txt" \
    >/dev/null 2>"$work/$name-word.err" || cat "$work/$name-word.err" >&2
  local filled reference moved
  filled=$(numbers "$work/$name.txt" | grep -vc unfilled || true)
  reference=$(numbers "$work/$name-word.txt" | grep -vc unfilled || true)
  moved=$(paste -d'|' <(numbers "$work/$name.txt") <(numbers "$work/$name-word.txt") |
          awk -F'|' '$1 !~ /unfilled/ && $2 !~ /unfilled/ && $1 != $2' | wc -l)
  printf '%-7s filled %3d of %d, on the Word-like print %3d; %3d of the filled name another line than the Word-like print\n' \
    "$name" "$filled" "$total" "$reference" "$moved"
  python3 "$check" "$work/word-like.pdf" landmarks.tsv "$work/$name.txt" "$name"
}
[ -z "${BEFORE:-}" ] || measure before "$(realpath "$BEFORE")"
measure dorvel "$dorvel"
