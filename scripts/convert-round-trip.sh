#!/usr/bin/env bash
# Builds the thesis benchmark project to DOCX, converts the DOCX back to
# Markdown, builds that again, and checks that the second DOCX prints the
# same numbers as the first (headings, captions, equation numbers, the texts
# of references and citations, the reference list) and that the Markdown
# holds every label of the manuscript and as many references and citations.
#   scripts/convert-round-trip.sh
# DORVEL and MAKE_THESIS as for scripts/thesis-project.sh.
set -euo pipefail
source "$(dirname "$0")/thesis-project.sh" roundtrip
"$dorvel" build >/dev/null 2>"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$dorvel" convert output/docx/manuscript.docx -o back >/dev/null 2>"$work/convert.log" ||
  { cat "$work/convert.log" >&2; exit 1; }
grep -o '\[mtef-parser\].*' "$work/convert.log" || true
# The converted Markdown is built as it is: its front matter names the
# bibliography and the settings again, as the build stored them.
"$dorvel" build docx back/manuscript.md -o rebuilt.docx >/dev/null 2>"$work/rebuild.log" ||
  { cat "$work/rebuild.log" >&2; exit 1; }
python3 - manuscript.md back/manuscript.md output/docx/manuscript.docx rebuilt.docx <<'PY'
import re, sys, zipfile
original, converted, first, second = sys.argv[1:]
def printed(path):
    xml = zipfile.ZipFile(path).read("word/document.xml").decode()
    texts = lambda part: "".join(re.findall(r"<w:t(?: [^>]*)?>([^<]*)</w:t>", part))
    out = []
    for para in re.findall(r"<w:p>.*?</w:p>", xml, re.S):
        style = re.search(r'<w:pStyle w:val="([^"]+)"', para)
        style = style.group(1) if style else ""
        text = texts(para)
        if style.startswith("Heading"):
            out.append("heading " + text)
        elif "Caption" in style:
            out.append("caption " + " ".join(text.split(" ")[:2]))
        elif style == "ParaEquation":
            out.append("equation " + text[text.rfind("("):])
        elif style == "Bibliography":
            out.append("reference " + text)
        out += ["link " + texts(l) for l in re.findall(r"<w:hyperlink w:anchor=.*?</w:hyperlink>", para, re.S)]
    return out
a, b = printed(first), printed(second)
src, md = open(original).read(), open(converted).read()
failed = False
if a != b:
    failed = True
    diffs = [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y][:10]
    print("printed numbers differ (%d against %d items), first differences: %s" % (len(a), len(b), diffs))
else:
    print("printed numbers: the same %d items" % len(a))
labels = re.findall(r'(?:\{#|id=")((?:sec|eq|tbl|fig):[\w-]+)', src)
missing = [l for l in labels if "{#" + l not in md]
refs = r"@(?:[Ss]ec|[Ff]ig|[Tt]bl|[Ee]q):"
cites = r"(?<![\w.])@(?!(?:[Ss]ec|[Ff]ig|[Tt]bl|[Ee]q):)[\w-]+"
counts = [(name, len(re.findall(p, src)), len(re.findall(p, md))) for name, p in (("references", refs), ("citations", cites))]
print("labels: %d, missing after convert: %d %s" % (len(labels), len(missing), missing[:5]))
for name, x, y in counts:
    print("%s: %d in the manuscript, %d converted" % (name, x, y))
    failed = failed or x != y
sys.exit(1 if failed or missing else 0)
PY
