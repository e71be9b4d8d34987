#!/usr/bin/env python3
"""Writes the runtime's reference DOCX: its parts unpacked under
resources/pandoc/manuscript-template/reference-doc/ and the same parts packed
into reference-doc.docx beside it.

The styles, page set-up and numbering are ours, authored from Pandoc's
default reference document; the theme part (word/theme/theme1.xml) is kept
as committed and only packed. The package is deterministic: parts in byte
order of their names, deflated, every time stamp 1980-01-01 00:00.

usage: scripts/gen/reference_docx.py [resources/pandoc/manuscript-template]
"""
import pathlib
import sys
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

# --- styles -----------------------------------------------------------------

LATIN = "Times New Roman"
SONG = "宋体"
HEI = "黑体"


def fonts(ascii=None, east=None):
    attrs = ""
    if ascii:
        attrs += f' w:ascii="{ascii}" w:hAnsi="{ascii}" w:cs="{ascii}"'
    if east:
        attrs += f' w:eastAsia="{east}"'
    return f"<w:rFonts{attrs}/>"


def size(half_points):
    return f'<w:sz w:val="{half_points}"/><w:szCs w:val="{half_points}"/>'


BOLD = "<w:b/><w:bCs/>"
KEEP = "<w:keepNext/><w:keepLines/>"


def spacing(before=None, after=None, line=None):
    attrs = ""
    if before is not None:
        attrs += f' w:before="{before}"'
    if after is not None:
        attrs += f' w:after="{after}"'
    if line is not None:
        attrs += f' w:line="{line}" w:lineRule="auto"'
    return f"<w:spacing{attrs}/>"


NO_FIRST_LINE = '<w:ind w:firstLineChars="0" w:firstLine="0"/>'


def color(rgb):
    return f'<w:color w:val="{rgb}"/>'


def jc(value):
    return f'<w:jc w:val="{value}"/>'


def style(kind, style_id, name, *, based=None, next_=None, link=None, default=False, custom=False,
          ui=None, semi_hidden=False, qformat=True, ppr="", rpr="", extra=""):
    attrs = f'w:type="{kind}"'
    if default:
        attrs += ' w:default="1"'
    if custom:
        attrs += ' w:customStyle="1"'
    attrs += f' w:styleId="{style_id}"'
    body = f'<w:name w:val="{name}"/>'
    if based:
        body += f'<w:basedOn w:val="{based}"/>'
    if next_:
        body += f'<w:next w:val="{next_}"/>'
    if link:
        body += f'<w:link w:val="{link}"/>'
    if ui is not None:
        body += f'<w:uiPriority w:val="{ui}"/>'
    if semi_hidden:
        body += "<w:semiHidden/><w:unhideWhenUsed/>"
    if qformat:
        body += "<w:qFormat/>"
    if ppr:
        body += f"<w:pPr>{ppr}</w:pPr>"
    if rpr:
        body += f"<w:rPr>{rpr}</w:rPr>"
    return f"  <w:style {attrs}>{body}{extra}</w:style>\n"


def para(style_id, name, **kw):
    return style("paragraph", style_id, name, **kw)


def char(style_id, name, **kw):
    kw.setdefault("qformat", False)
    return style("character", style_id, name, **kw)


HEADING_RPR = {1: fonts(east=HEI) + BOLD + size(28), 2: fonts(east=HEI) + BOLD, 3: fonts(east=HEI) + BOLD}


def heading(n):
    ppr = KEEP + (spacing(360, 80) if n == 1 else spacing(160, 80)) + f'<w:outlineLvl w:val="{n - 1}"/>'
    rpr = HEADING_RPR.get(n, BOLD)
    return para(f"Heading{n}", f"heading {n}", based="Normal", next_="BodyText", link=f"Heading{n}Char",
                ui=9, ppr=ppr, rpr=rpr)


def styles_xml():
    s = [DECL, f'<w:styles xmlns:w="{W}" xmlns:r="{R}">\n']
    s.append("  <w:docDefaults><w:rPrDefault><w:rPr>"
             '<w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi" w:cstheme="minorBidi"/>'
             + size(24) +
             '<w:lang w:val="en-US" w:eastAsia="zh-CN" w:bidi="ar-SA"/>'
             "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + spacing(after=200) +
             "</w:pPr></w:pPrDefault></w:docDefaults>\n")
    s.append('  <w:latentStyles w:defLockedState="0" w:defUIPriority="99" w:defSemiHidden="0" '
             'w:defUnhideWhenUsed="0" w:defQFormat="0" w:count="376"/>\n')

    # Paragraph styles.
    s.append(para("Normal", "Normal", default=True, ppr=spacing(line=360) + jc("both"), rpr=fonts(LATIN, SONG)))
    for n in range(1, 10):
        s.append(heading(n))
    s.append(para("BodyText", "Body Text", based="Normal", ppr=spacing(180, 180)))
    s.append(para("FirstParagraph", "First Paragraph", based="BodyText", next_="BodyText", custom=True))
    s.append(para("Compact", "Compact", based="BodyText", custom=True, ppr=spacing(36, 36) + NO_FIRST_LINE))
    s.append(para("Title", "Title", based="Normal", next_="BodyText", link="TitleChar", ui=10,
                  ppr=spacing(after=80) + jc("center"), rpr=fonts(east=HEI) + BOLD + size(32)))
    s.append(para("Subtitle", "Subtitle", based="Title", next_="BodyText", link="SubtitleChar", ui=11,
                  rpr='<w:spacing w:val="15"/>' + size(28)))
    s.append(para("Author", "Author", based="Title", next_="BodyText", custom=True, ppr=KEEP, rpr=size(24)))
    s.append(para("Date", "Date", based="Title", next_="BodyText", ppr=KEEP, rpr=size(24)))
    s.append(para("AbstractTitle", "Abstract Title", based="Normal", next_="Abstract", custom=True,
                  ppr="<w:keepNext/>" + spacing(300, 0) + jc("center"), rpr=BOLD))
    s.append(para("Abstract", "Abstract", based="Normal", next_="BodyText", custom=True,
                  ppr="<w:keepNext/>" + spacing(100, 120)))
    s.append(para("Bibliography", "Bibliography", based="Normal", ui=37,
                  ppr=spacing(after=0) + '<w:ind w:left="480" w:hangingChars="200" w:hanging="480"/>'))
    s.append(para("BlockText", "Block Text", based="BodyText", next_="BodyText",
                  ppr=spacing(100, 100) + '<w:ind w:left="480" w:right="480"/>'))
    s.append(para("FootnoteText", "footnote text", based="Normal", link=None, semi_hidden=True,
                  ppr=spacing(after=0), rpr=size(21)))
    s.append(para("FootnoteBlockText", "Footnote Block Text", based="FootnoteText", next_="FootnoteText",
                  custom=True, ppr=spacing(100, 100) + '<w:ind w:left="480" w:right="480"/>'))
    s.append(para("DefinitionTerm", "Definition Term", based="Normal", next_="Definition", custom=True,
                  ppr="<w:keepNext/><w:keepLines/>" + spacing(after=0), rpr=BOLD))
    s.append(para("Definition", "Definition", based="Normal", custom=True))
    s.append(para("Caption", "caption", based="Normal", link="CaptionChar", ui=35, semi_hidden=True,
                  ppr=spacing(after=120) + jc("center")))
    s.append(para("TableCaption", "Table Caption", based="Caption", custom=True,
                  ppr="<w:keepNext/>" + spacing(after=0)))
    s.append(para("ImageCaption", "Image Caption", based="Caption", custom=True))
    s.append(para("Figure", "Figure", based="Normal", custom=True, ppr=spacing(after=0) + jc("center")))
    s.append(para("CaptionedFigure", "Captioned Figure", based="Figure", custom=True, ppr="<w:keepNext/>"))
    s.append(para("TOCHeading", "TOC Heading", based="Heading1", next_="BodyText", ui=39, semi_hidden=True,
                  ppr='<w:outlineLvl w:val="9"/>'))
    tabs = '<w:tabs><w:tab w:val="center" w:pos="4153"/><w:tab w:val="right" w:pos="8306"/></w:tabs>'
    s.append(para("Header", "header", based="Normal", link="HeaderChar", semi_hidden=True,
                  ppr=tabs + spacing(after=0, line=240) + jc("center"), rpr=size(18)))
    s.append(para("Footer", "footer", based="Normal", link="FooterChar", semi_hidden=True,
                  ppr=tabs + spacing(after=0, line=240) + jc("left"), rpr=size(18)))
    s.append(para("ReplytoReviewers", "Reply to Reviewers", based="BodyText", custom=True, rpr=color("0000FF")))
    s.append(para("ReplyHeader", "Reply Header", based="Normal", next_="BodyText", custom=True,
                  ppr=spacing(0, 0), rpr=color("0000FF")))
    s.append(para("RevisionPara", "Revision Para", based="BodyText", custom=True, rpr=color("EE0000")))
    s.append(para("Quote", "Quote", based="BodyText", next_="BodyText", ui=29,
                  ppr='<w:ind w:left="480" w:right="480"/>'))
    s.append(para("TableText", "Table Text", based="Normal", custom=True,
                  ppr=spacing(50, 50, 240) + NO_FIRST_LINE, rpr=size(21)))
    s.append(para("ParaWhere", "Para Where", based="BodyText", next_="BodyText", custom=True, ppr=NO_FIRST_LINE))
    s.append(para("ParaAfterTable", "Para After Table", based="BodyText", next_="BodyText", custom=True,
                  ppr=spacing(before=120)))

    # Character styles.
    s.append(char("DefaultParagraphFont", "Default Paragraph Font", default=True, ui=1, semi_hidden=True))
    s.append(char("VerbatimChar", "Verbatim Char", based="DefaultParagraphFont", custom=True,
                  rpr=fonts("Consolas", SONG) + size(22)))
    s.append(char("SectionNumber", "Section Number", based="DefaultParagraphFont", custom=True))
    s.append(char("FootnoteReference", "footnote reference", based="DefaultParagraphFont", semi_hidden=True,
                  rpr='<w:vertAlign w:val="superscript"/>'))
    s.append(char("Hyperlink", "Hyperlink", based="DefaultParagraphFont", ui=99, rpr=color("4F81BD")))
    s.append(char("LineNumber", "line number", based="DefaultParagraphFont", semi_hidden=True,
                  rpr=fonts(LATIN) + size(24)))
    s.append(char("EmphasisChar", "Emphasis Char", based="DefaultParagraphFont", custom=True,
                  rpr='<w:i/><w:iCs/><w:color w:val="auto"/>'))
    s.append(char("ReplyChar", "Reply Char", based="DefaultParagraphFont", custom=True, rpr=color("0000FF")))
    s.append(char("RevisionChar", "Revision Char", based="DefaultParagraphFont", custom=True, rpr=color("EE0000")))
    s.append(char("PageNumber", "page number", based="DefaultParagraphFont", semi_hidden=True,
                  rpr=fonts(LATIN) + size(21)))
    # The character halves of linked styles, under the names Word gives them
    # in a Chinese installation.
    s.append(char("TitleChar", "标题 字符", based="DefaultParagraphFont", link="Title", ui=10,
                  rpr=fonts(east=HEI) + BOLD + size(32)))
    s.append(char("SubtitleChar", "副标题 字符", based="DefaultParagraphFont", link="Subtitle", ui=11,
                  rpr=fonts(east=HEI) + BOLD + '<w:spacing w:val="15"/>' + size(28)))
    for n in range(1, 10):
        s.append(char(f"Heading{n}Char", f"标题 {n} 字符", based="DefaultParagraphFont", link=f"Heading{n}",
                      ui=9, rpr=HEADING_RPR.get(n, BOLD)))
    s.append(char("CaptionChar", "题注 字符", based="DefaultParagraphFont", link="Caption", ui=35))
    s.append(char("HeaderChar", "页眉 字符", based="DefaultParagraphFont", link="Header", rpr=size(18)))
    s.append(char("FooterChar", "页脚 字符", based="DefaultParagraphFont", link="Footer", rpr=size(18)))

    # Table styles.
    s.append(style("table", "TableNormal", "Normal Table", default=True, ui=99, semi_hidden=True, qformat=False,
                   extra='<w:tblPr><w:tblInd w:w="0" w:type="dxa"/><w:tblCellMar>'
                         '<w:top w:w="0" w:type="dxa"/><w:left w:w="108" w:type="dxa"/>'
                         '<w:bottom w:w="0" w:type="dxa"/><w:right w:w="108" w:type="dxa"/>'
                         '</w:tblCellMar></w:tblPr>'))
    s.append(style("table", "Table", "Table", based="TableNormal", custom=True, qformat=False, rpr=size(21),
                   extra='<w:tblPr><w:jc w:val="center"/><w:tblInd w:w="0" w:type="dxa"/><w:tblBorders>'
                         '<w:top w:val="single" w:sz="12" w:space="0" w:color="auto"/>'
                         '<w:bottom w:val="single" w:sz="12" w:space="0" w:color="auto"/>'
                         '</w:tblBorders><w:tblCellMar>'
                         '<w:top w:w="0" w:type="dxa"/><w:left w:w="85" w:type="dxa"/>'
                         '<w:bottom w:w="0" w:type="dxa"/><w:right w:w="85" w:type="dxa"/>'
                         '</w:tblCellMar></w:tblPr><w:tcPr><w:vAlign w:val="center"/></w:tcPr>'
                         '<w:tblStylePr w:type="firstRow"><w:tcPr><w:tcBorders>'
                         '<w:bottom w:val="single" w:sz="0" w:space="0" w:color="auto"/>'
                         '</w:tcBorders><w:vAlign w:val="bottom"/></w:tcPr></w:tblStylePr>'))
    # Numbering style.
    s.append(style("numbering", "NoList", "No List", default=True, ui=99, semi_hidden=True, qformat=False))
    s.append("</w:styles>\n")
    return "".join(s)


# --- other parts --------------------------------------------------------------

def numbering_xml():
    def levels(kind):
        out = []
        for i in range(9):
            left = 480 + 720 * i
            if kind == "bullet":
                fmt, text = "bullet", "•" if i % 3 == 0 else ("◦" if i % 3 == 1 else "▪")
            else:
                fmt, text = "decimal", f"%{i + 1}."
            out.append(f'<w:lvl w:ilvl="{i}"><w:start w:val="1"/><w:numFmt w:val="{fmt}"/>'
                       f'<w:lvlText w:val="{text}"/><w:lvlJc w:val="left"/>'
                       f'<w:pPr><w:ind w:left="{left}" w:hanging="480"/></w:pPr></w:lvl>')
        return "".join(out)
    return (DECL + f'<w:numbering xmlns:w="{W}">'
            f'<w:abstractNum w:abstractNumId="990"><w:multiLevelType w:val="multilevel"/>{levels("bullet")}</w:abstractNum>'
            f'<w:abstractNum w:abstractNumId="991"><w:multiLevelType w:val="multilevel"/>{levels("decimal")}</w:abstractNum>'
            '<w:num w:numId="1000"><w:abstractNumId w:val="990"/></w:num>'
            '<w:num w:numId="1001"><w:abstractNumId w:val="991"/></w:num>'
            "</w:numbering>\n")


def settings_xml():
    return (DECL + f'<w:settings xmlns:w="{W}" xmlns:r="{R}" '
            'xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math">'
            '<w:zoom w:percent="100"/><w:proofState w:spelling="clean" w:grammar="clean"/>'
            '<w:defaultTabStop w:val="720"/><w:characterSpacingControl w:val="compressPunctuation"/>'
            '<w:footnotePr><w:footnote w:id="-1"/><w:footnote w:id="0"/></w:footnotePr>'
            '<w:endnotePr><w:endnote w:id="-1"/><w:endnote w:id="0"/></w:endnotePr>'
            '<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>'
            '<m:mathPr><m:mathFont m:val="Cambria Math"/><m:brkBin m:val="before"/><m:brkBinSub m:val="--"/>'
            '<m:smallFrac m:val="0"/><m:dispDef/><m:lMargin m:val="0"/><m:rMargin m:val="0"/>'
            '<m:defJc m:val="centerGroup"/><m:wrapIndent m:val="1440"/><m:intLim m:val="subSup"/>'
            '<m:naryLim m:val="undOvr"/></m:mathPr>'
            '<w:themeFontLang w:val="en-US" w:eastAsia="zh-CN"/>'
            '<w:clrSchemeMapping w:bg1="light1" w:t1="dark1" w:bg2="light2" w:t2="dark2" w:accent1="accent1" '
            'w:accent2="accent2" w:accent3="accent3" w:accent4="accent4" w:accent5="accent5" w:accent6="accent6" '
            'w:hyperlink="hyperlink" w:followedHyperlink="followedHyperlink"/>'
            '<w:decimalSymbol w:val="."/><w:listSeparator w:val=","/></w:settings>\n')


def notes_xml(kind):
    tag = kind  # footnote or endnote
    return (DECL + f'<w:{tag}s xmlns:w="{W}" xmlns:r="{R}">'
            f'<w:{tag} w:type="separator" w:id="-1"><w:p><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>'
            f'<w:r><w:separator/></w:r></w:p></w:{tag}>'
            f'<w:{tag} w:type="continuationSeparator" w:id="0"><w:p><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr>'
            f'<w:r><w:continuationSeparator/></w:r></w:p></w:{tag}>'
            f"</w:{tag}s>\n")


FONTS = [
    ("Times New Roman", "02020603050405020304", "00", "roman"),
    ("宋体", "02010600030101010101", "86", "auto"),
    ("黑体", "02010609060101010101", "86", "modern"),
    ("Consolas", "020B0609020204030204", "00", "modern"),
    ("Cambria Math", "02040503050406030204", "00", "roman"),
    ("Calibri", "020F0502020204030204", "00", "swiss"),
    ("Cambria", "02040503050406030204", "00", "roman"),
]


def font_table_xml():
    body = "".join(f'<w:font w:name="{name}"><w:panose1 w:val="{panose}"/><w:charset w:val="{charset}"/>'
                   f'<w:family w:val="{family}"/><w:pitch w:val="variable"/></w:font>'
                   for name, panose, charset, family in FONTS)
    return DECL + f'<w:fonts xmlns:w="{W}" xmlns:r="{R}">{body}</w:fonts>\n'


def web_settings_xml():
    return DECL + f'<w:webSettings xmlns:w="{W}"><w:allowPNG/><w:doNotSaveAsSingleFile/></w:webSettings>\n'


def p(style_id, text):
    return (f'<w:p><w:pPr><w:pStyle w:val="{style_id}"/></w:pPr>'
            f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r></w:p>')


def document_xml():
    # One sample paragraph per paragraph style, so the document shows what
    # each looks like when opened in Word.
    samples = [("Title", "Title"), ("Subtitle", "Subtitle"), ("Author", "Author"), ("Date", "Date"),
               ("AbstractTitle", "Abstract"), ("Abstract", "Abstract text."),
               ("Heading1", "Heading 1"), ("Heading2", "Heading 2"), ("Heading3", "Heading 3"),
               ("FirstParagraph", "First Paragraph."), ("BodyText", "Body Text. 正文文本。"),
               ("Compact", "Compact"), ("BlockText", "Block Text."), ("ParaWhere", "where x is the input;"),
               ("TableCaption", "Table Caption"), ("TableText", "Table Text"),
               ("ParaAfterTable", "Para After Table."), ("Figure", "Figure"), ("ImageCaption", "Image Caption"),
               ("DefinitionTerm", "Definition Term"), ("Definition", "Definition"),
               ("Quote", "Quote."), ("Bibliography", "[1] Bibliography entry."),
               ("ReplyHeader", "Reply Header"), ("ReplytoReviewers", "Reply to Reviewers."),
               ("RevisionPara", "Revision Para.")]
    body = "".join(p(sid, text) for sid, text in samples)
    sect = ('<w:sectPr><w:pgSz w:w="11906" w:h="16838" w:code="9"/>'
            '<w:pgMar w:top="1440" w:right="1080" w:bottom="1440" w:left="1080" w:header="720" w:footer="720" w:gutter="0"/>'
            '<w:cols w:space="720"/><w:docGrid w:linePitch="326"/></w:sectPr>')
    return DECL + f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}{sect}</w:body></w:document>\n'


REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def rels(entries):
    body = "".join(f'<Relationship Id="rId{i}" Type="{t}" Target="{target}"/>'
                   for i, (t, target) in enumerate(entries, 1))
    return DECL + f'<Relationships xmlns="{PKG_REL}">{body}</Relationships>\n'


def package_rels_xml():
    return rels([(f"{REL}/officeDocument", "word/document.xml"),
                 (f"{PKG_REL}/metadata/core-properties", "docProps/core.xml"),
                 (f"{REL}/extended-properties", "docProps/app.xml")])


def document_rels_xml():
    return rels([(f"{REL}/numbering", "numbering.xml"), (f"{REL}/styles", "styles.xml"),
                 (f"{REL}/settings", "settings.xml"), (f"{REL}/webSettings", "webSettings.xml"),
                 (f"{REL}/fontTable", "fontTable.xml"), (f"{REL}/theme", "theme/theme1.xml"),
                 (f"{REL}/footnotes", "footnotes.xml"), (f"{REL}/endnotes", "endnotes.xml")])


def content_types_xml():
    wml = "application/vnd.openxmlformats-officedocument.wordprocessingml"
    overrides = [("/word/document.xml", f"{wml}.document.main+xml"),
                 ("/word/styles.xml", f"{wml}.styles+xml"),
                 ("/word/numbering.xml", f"{wml}.numbering+xml"),
                 ("/word/settings.xml", f"{wml}.settings+xml"),
                 ("/word/webSettings.xml", f"{wml}.webSettings+xml"),
                 ("/word/fontTable.xml", f"{wml}.fontTable+xml"),
                 ("/word/footnotes.xml", f"{wml}.footnotes+xml"),
                 ("/word/endnotes.xml", f"{wml}.endnotes+xml"),
                 ("/word/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"),
                 ("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml"),
                 ("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml")]
    body = ('<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            + "".join(f'<Override PartName="{name}" ContentType="{ct}"/>' for name, ct in overrides))
    return DECL + f'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">{body}</Types>\n'


def app_xml():
    return (DECL + '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
            'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
            "<Template>Normal.dotm</Template><Application>Microsoft Office Word</Application>"
            "<DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><SharedDoc>false</SharedDoc>"
            "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>16.0000</AppVersion></Properties>\n")


def core_xml():
    return (DECL + '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
            "<dc:title>Reference document</dc:title><dc:creator>dorvel</dc:creator>"
            '<dcterms:created xsi:type="dcterms:W3CDTF">2024-01-01T00:00:00Z</dcterms:created>'
            '<dcterms:modified xsi:type="dcterms:W3CDTF">2024-01-01T00:00:00Z</dcterms:modified>'
            "</cp:coreProperties>\n")


PARTS = {
    "[Content_Types].xml": content_types_xml,
    "_rels/.rels": package_rels_xml,
    "docProps/app.xml": app_xml,
    "docProps/core.xml": core_xml,
    "word/_rels/document.xml.rels": document_rels_xml,
    "word/document.xml": document_xml,
    "word/endnotes.xml": lambda: notes_xml("endnote"),
    "word/fontTable.xml": font_table_xml,
    "word/footnotes.xml": lambda: notes_xml("footnote"),
    "word/numbering.xml": numbering_xml,
    "word/settings.xml": settings_xml,
    "word/styles.xml": styles_xml,
    "word/webSettings.xml": web_settings_xml,
}
THEME = "word/theme/theme1.xml"


def main():
    base = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "resources/pandoc/manuscript-template")
    unpacked = base / "reference-doc"
    for name, make in PARTS.items():
        path = unpacked / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(make().encode("utf-8"))
    if not (unpacked / THEME).is_file():
        raise SystemExit(f"missing {unpacked / THEME}: it is kept as committed")

    names = sorted(list(PARTS) + [THEME], key=lambda n: n.encode("utf-8"))
    with zipfile.ZipFile(base / "reference-doc.docx", "w") as z:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            info.create_system = 3
            z.writestr(info, (unpacked / name).read_bytes(), compresslevel=9)


if __name__ == "__main__":
    main()
