#!/usr/bin/env python3
"""Converts a set of Word documents that other programs wrote, and builds each
converted Markdown again: the goal is that every one converts, loses no text
the engine keeps, and builds again.

The documents are generated into a temporary folder (none are committed):
  - LibreOffice (soffice --headless) converting HTML, RTF and text it is given;
  - Debian's own Pandoc (2.17, a writer other than the engine's) from varied
    Markdown;
  - the engine's Pandoc writer from varied Markdown;
  - hand-built packages for Word features (fields of every kind, Zotero and
    Mendeley citations, bookmarks, footnotes, tracked changes, content
    controls, percent-escaped picture names, nested tables, other prefixes).

For each document: `dorvel convert` into its own folder, `dorvel build docx`
of the Markdown there, and the words (letters, two or more, any script, in
lower case) that the bare engine reads from the document compared with those
it reads from the rebuilt DOCX. Prints one line per document that fails and
the count that pass.
  scripts/foreign-convert-set.py [--keep DIR] [--jobs N]
DORVEL names the executable (build/src/cli/dorvel by default).
"""
import argparse
import base64
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DORVEL = Path(os.environ.get("DORVEL", ROOT / "build/src/cli/dorvel")).resolve()
ENGINE = ROOT / "resources/bin/vqd-pandoc-worker"
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")

# ---------------------------------------------------------------- sources

TEXTS = [
    "The quick brown fox jumps over the lazy dog.",
    "Results were significant (p < 0.05) across all three cohorts.",
    "我们提出了一种新的方法，用于估计模型参数。",
    "Die Ergebnisse zeigen, dass größere Modelle besser abschneiden.",
    "L'analyse révèle une corrélation forte entre les variables.",
    "Σ over all samples gives the total loss; α and β are weights.",
]


def markdown_sources():
    """Varied Markdown: headings, lists, tables, notes, math, quotes, code."""
    out = {}
    for i, t in enumerate(TEXTS):
        out[f"plain-{i}"] = f"# Heading {i}\n\n{t}\n\nA second paragraph with *emphasis* and **strong** text.\n"
        out[f"lists-{i}"] = f"Intro {t}\n\n- first item\n- second item\n  - nested item\n\n1. one\n2. two\n"
        out[f"table-{i}"] = (f"{t}\n\n| Name | Value | Note |\n|---|---:|:---:|\n| alpha | 1.5 | left |\n"
                             f"| beta | 22 | right |\n\n: Caption of the table\n")
        out[f"notes-{i}"] = f"Text with a footnote.[^1] {t}\n\n[^1]: The footnote says more.\n"
        out[f"math-{i}"] = f"{t}\n\nInline $a^2+b^2=c^2$ and display\n\n$$\\int_0^1 x\\,dx = \\frac{{1}}{{2}}$$\n"
    out["quote"] = "> A block quote that spans\n> two lines.\n\nAfter the quote.\n"
    out["code"] = "Code follows.\n\n```\nint main() { return 0; }\n```\n\nAnd `inline code` too.\n"
    out["links"] = "See [the site](https://example.org) and <https://example.com/path>.\n"
    out["deflist"] = "Term one\n:   Definition one.\n\nTerm two\n:   Definition two.\n"
    out["headings"] = "".join(f"{'#' * (1 + i % 4)} Level {i}\n\nBody of section {i}.\n\n" for i in range(12))
    return out


def html_sources():
    out = {}
    for i, t in enumerate(TEXTS):
        out[f"lo-html-{i}"] = (
            f"<html><body><h1>Title {i}</h1><p>{t}</p><p><b>Bold</b>, <i>italic</i>, <u>underlined</u>.</p>"
            f"<ul><li>one</li><li>two</li></ul><table border=1><tr><th>H1</th><th>H2</th></tr>"
            f"<tr><td>c1</td><td>c2</td></tr><tr><td colspan=2>merged cell</td></tr></table>"
            f"<h2>Sub</h2><p>Closing words of document {i}.</p></body></html>")
        out[f"lo-nested-{i}"] = (
            f"<html><body><p>{t}</p><table border=1><tr><td>outer<table border=1><tr><td>inner cell</td>"
            f"</tr></table></td><td>right</td></tr></table><ol><li>first</li><li>second<ol><li>deep</li></ol>"
            f"</li></ol></body></html>")
    return out


def rtf_sources():
    out = {}
    for i, t in enumerate(["Plain RTF text of a letter.", "Another RTF with two paragraphs.",
                           "RTF with a bold word and an italic word.", "Numbers 1, 2 and 3 in RTF."]):
        out[f"lo-rtf-{i}"] = (r"{\rtf1\ansi\deff0 {\fonttbl {\f0 Times New Roman;}}\f0\fs24 " + t +
                              r"\par {\b Bold} and {\i italic} words.\par Last line " + str(i) + r".\par}")
    return out


def text_sources():
    return {f"lo-txt-{i}": f"Line one of text {i}.\n\n{t}\n\nLast line.\n" for i, t in enumerate(TEXTS)}


# ------------------------------------------------------- hand-built packages

NS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def t(s):
    return f'<w:r><w:t xml:space="preserve">{esc(s)}</w:t></w:r>'


def p(*runs, style=None):
    ppr = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return "<w:p>" + ppr + "".join(runs) + "</w:p>"


def field(instr, shown):
    return ('<w:r><w:fldChar w:fldCharType="begin"/></w:r>'
            f'<w:r><w:instrText xml:space="preserve">{esc(instr)}</w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>' + t(shown) +
            '<w:r><w:fldChar w:fldCharType="end"/></w:r>')


def drawing(rid, n):
    return ('<w:r><w:drawing><wp:inline><wp:extent cx="381000" cy="152400"/>'
            f'<wp:docPr id="{n}" name="P{n}"/><a:graphic><a:graphicData '
            'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr>'
            f'<pic:cNvPr id="{n}" name="P{n}"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>'
            f'<a:blip r:embed="{rid}"/></pic:blipFill><pic:spPr/></pic:pic></a:graphicData></a:graphic>'
            '</wp:inline></w:drawing></w:r>')


def package(path, body, rels=(), entries=(), footnotes=None, prefix="w"):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Default Extension="png" ContentType="image/png"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
                   'officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   f'relationships"><Relationship Id="rId1" Type="{REL}officeDocument" Target="word/document.xml"/>'
                   '</Relationships>')
        xml = f'<?xml version="1.0"?><w:document {NS}><w:body>{body}</w:body></w:document>'
        if prefix != "w":
            xml = xml.replace("<w:", f"<{prefix}:").replace("</w:", f"</{prefix}:").replace(
                "xmlns:w=", f"xmlns:{prefix}=").replace(" w:", f" {prefix}:")
        z.writestr("word/document.xml", xml)
        all_rels = list(rels)
        if footnotes is not None:
            all_rels.append(("rfn", REL + "footnotes", "footnotes.xml"))
            z.writestr("word/footnotes.xml", f'<?xml version="1.0"?><w:footnotes {NS}>{footnotes}</w:footnotes>')
        z.writestr("word/_rels/document.xml.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'relationships">' + "".join(f'<Relationship Id="{i}" Type="{ty}" Target="{esc(tg)}"/>'
                                              for i, ty, tg in all_rels) + "</Relationships>")
        for name, data in entries:
            z.writestr(name, data)


def zotero(items):
    import json
    cites = []
    for key, family, year, title in items:
        cites.append({"id": key, "uris": [f"http://zotero.org/users/1/items/{key}"],
                      "itemData": {"id": key, "type": "article-journal", "title": title,
                                   "author": [{"family": family, "given": "A."}],
                                   "issued": {"date-parts": [[year]]}}})
    return " ADDIN ZOTERO_ITEM CSL_CITATION " + json.dumps(
        {"citationID": "c", "properties": {"noteIndex": 0}, "citationItems": cites}, ensure_ascii=False) + " "


def handmade(folder):
    made = []

    def add(name, body, **kw):
        package(folder / f"{name}.docx", body, **kw)
        made.append(name)

    add("hand-fields", p(t("Page "), field(" PAGE ", "3"), t(" of "), field(" NUMPAGES ", "9")) +
        p(t("Date "), field(' DATE \\@ "yyyy-MM-dd" ', "2024-01-02")) +
        p(field(" SEQ Figure \\* ARABIC ", "1"), t(" numbered")))
    add("hand-bookmarks", p('<w:bookmarkStart w:id="1" w:name="_Ref111"/>', t("Marked heading"),
                            '<w:bookmarkEnd w:id="1"/>', style="Heading1") +
        p(t("See section "), field(" REF _Ref111 \\h ", "Marked heading"), t(" above.")))
    add("hand-zotero", p(t("Cited "), field(zotero([("A1", "Smith", 2020, "Deep things")]), "(Smith, 2020)"),
                         t(" and "), field(zotero([("B2", "Müller", 2018, "Über Modelle"),
                                                   ("C3", "王", 2019, "方法")]), "(Müller, 2018; 王, 2019)")) +
        p(t("References"), style="Heading1") +
        p(field(' ADDIN ZOTERO_BIBL {"uncited":[]} CSL_BIBLIOGRAPHY ', "Smith, A. (2020). Deep things.")) +
        p(t("Appendix text after the list.")))
    add("hand-mendeley", p(t("Mendeley "), field(
        'ADDIN CSL_CITATION {"citationItems":[{"id":"ITEM-1","uris":["u1"],"itemData":{"id":"ITEM-1",'
        '"type":"book","title":"A Book","author":[{"family":"Lee","given":"B."}],"issued":{"date-parts":[[2021]]}}}]}',
        "(Lee, 2021)"), t(".")) + p(field("ADDIN Mendeley Bibliography CSL_BIBLIOGRAPHY ", "Lee B. A Book. 2021.")))
    add("hand-footnotes", p(t("Text with a note"), '<w:r><w:footnoteReference w:id="1"/></w:r>', t(".")),
        footnotes='<w:footnote w:id="1"><w:p><w:r><w:t>The note text.</w:t></w:r></w:p></w:footnote>')
    add("hand-tracked", p(t("Kept "), '<w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z">' +
                          t("inserted ") + "</w:ins>", '<w:del w:id="2" w:author="A" w:date="2024-01-01T00:00:00Z">'
                          '<w:r><w:delText>deleted </w:delText></w:r></w:del>', t("end.")))
    add("hand-sdt", '<w:sdt><w:sdtPr><w:alias w:val="Title"/></w:sdtPr><w:sdtContent>' + p(t("Inside a control")) +
        "</w:sdtContent></w:sdt>" + p(t("After the control.")))
    add("hand-symbols", p(t("Tab"), "<w:r><w:tab/></w:r>", t("break"), "<w:r><w:br/></w:r>", t("after"),
                          '<w:r><w:sym w:font="Symbol" w:char="F061"/></w:r>', t(" no-break"),
                          "<w:r><w:noBreakHyphen/></w:r>", t("hyphen")))
    nested = p(t("innermost"))
    for depth in range(6):
        nested = f"<w:tbl><w:tr><w:tc>{nested}</w:tc><w:tc>{p(t(f'level {depth}'))}</w:tc></w:tr></w:tbl>"
    add("hand-nested", nested + p(t("After the tables.")))
    add("hand-prefix", p(t("Written under another prefix.")), prefix="x")
    pictures = [("i1", "media/a%20b.png", "word/media/a b.png"), ("i2", "media/%E5%9B%BE.png", "word/media/图.png"),
                ("i3", "media/c%2Fd.png", "word/media/c%2Fd.png"), ("i4", "/word/media/abs.png", "word/media/abs.png")]
    add("hand-pictures", "".join(p(t(f"Picture {n} "), drawing(rid, n + 1)) for n, (rid, _, _) in enumerate(pictures)),
        rels=[(rid, REL + "image", target) for rid, target, _ in pictures],
        entries=[(entry, PNG) for _, _, entry in pictures])
    add("hand-hyperlink", p(t("A "), '<w:hyperlink r:id="h1"><w:r><w:t>link</w:t></w:r></w:hyperlink>', t(" here.")),
        rels=[("h1", REL + "hyperlink", "https://example.org/a%20b")])
    add("hand-empty-table", "<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr><w:tr><w:tc>" + p(t("x")) +
        "</w:tc><w:tc>" + p(t("y")) + "</w:tc></w:tr></w:tbl>" + p(t("Below the table.")))
    add("hand-quotes", p(t("他说“你好”，然后离开。")) + p(t("He said “hello” and ‘bye’.")))
    return made


# ---------------------------------------------------------------- running

def run(args, cwd, timeout=300):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout)
    return r.returncode, r.stdout, r.stderr


def words(docx, env_dir):
    code, out, err = run([str(ENGINE), str(docx), "--from=docx", "--to=plain", "--wrap=none"], env_dir)
    if code != 0:
        return None
    return set(w.lower() for w in re.findall(r"[^\W\d_]{2,}", out))


def check(name, source, work):
    folder = work / "runs" / name
    folder.mkdir(parents=True)
    shutil.copy(source, folder / f"{name}.docx")
    code, _, err = run([str(DORVEL), "convert", f"{name}.docx", "-o", "back"], folder)
    if code != 0:
        return f"{name}: convert failed: {err.strip().splitlines()[-1] if err.strip() else code}"
    code, _, err = run([str(DORVEL), "build", "docx", f"{name}.md", "-o", "rebuilt.docx"], folder / "back")
    if code != 0:
        return f"{name}: rebuild failed: {err.strip().splitlines()[-1] if err.strip() else code}"
    # The text is compared on a rebuild that keeps Word's equations, whose
    # text the bare engine reads (a MathType object it reads as a picture).
    code, _, err = run([str(DORVEL), "build", "docx", f"{name}.md", "--no-mathtype", "-o", "words.docx"],
                       folder / "back")
    if code != 0:
        return f"{name}: rebuild without MathType failed: {err.strip().splitlines()[-1] if err.strip() else code}"
    before = words(folder / f"{name}.docx", folder)
    if before is None:
        return None  # the bare engine keeps nothing of it (a document it cannot read), convert did
    after = words(folder / "back/words.docx", folder)
    if after is None:
        return f"{name}: the bare engine could not read the rebuilt document"
    lost = sorted(before - after)
    if lost:
        return f"{name}: text lost in the round trip: {' '.join(lost[:12])}"
    return None


def generate(folder):
    made = {}
    src = folder / "sources"
    src.mkdir()
    for name, text in markdown_sources().items():
        (src / f"{name}.md").write_text(text)
        for writer, tag in ((["pandoc"], "deb"), ([str(ENGINE)], "engine")):
            if tag == "engine" and not name.endswith(("-0", "-2", "quote", "code", "links", "deflist", "headings")):
                continue
            out = folder / f"{tag}-{name}.docx"
            code, _, err = run(writer + [str(src / f"{name}.md"), "-o", str(out)], folder)
            if code == 0:
                made[out.stem] = out
    lo = folder / "lo"
    lo.mkdir()
    for sources, ext in ((html_sources(), "html"), (rtf_sources(), "rtf"), (text_sources(), "txt")):
        for name, text in sources.items():
            (src / f"{name}.{ext}").write_text(text)
    inputs = sorted(str(f) for f in src.iterdir() if f.suffix in (".html", ".rtf", ".txt"))
    profile = folder / "lo-profile"
    run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to",
         "docx:MS Word 2007 XML", "--outdir", str(lo)] + inputs, folder, timeout=900)
    for f in lo.glob("*.docx"):
        made[f.stem] = f
    hand = folder / "hand"
    hand.mkdir()
    for name in handmade(hand):
        made[name] = hand / f"{name}.docx"
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", help="generate into this folder and keep it")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    work = Path(args.keep) if args.keep else Path(tempfile.mkdtemp(prefix="dorvel-foreign-"))
    work.mkdir(parents=True, exist_ok=True)
    os.environ.setdefault("DORVEL_HOME", str(work / "home"))
    os.environ["DORVEL_DISABLE_UPDATE_CHECK"] = "1"
    os.environ.setdefault("DORVEL_WORKER_MODULES", str(ROOT / "worker/node_modules"))
    try:
        documents = generate(work)
        print(f"{len(documents)} documents written by other programs")
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda item: check(item[0], item[1], work), sorted(documents.items())))
        failed = [r for r in results if r]
        for line in failed:
            print(line)
        print(f"{len(documents) - len(failed)} of {len(documents)} convert, keep their text and build again")
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
