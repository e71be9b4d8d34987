#!/usr/bin/env python3
"""Writes the two GB/T 7714 citation styles of the runtime from the published
GB/T 7714-2015 numeric style (Debian package citation-style-language-styles,
CC BY-SA 3.0):

- 2015, numeric order, names not capitalised, without URL and DOI;
- 2025, numeric order, without URL and without DOI.

Both separate the names of a list with ", " and drop the URL, the DOI, the "/OL" mark of online resources and access
dates, so a reference list reads the same whether or not the bibliography
carries links. Standard CSL cannot switch terms per entry language, so both
render every entry with the zh-CN locale of the source style.

usage: scripts/gen/gbt7714_csl.py [source.csl] [output-dir]
"""
import pathlib
import sys

SOURCE = "/usr/share/citation-style-language/styles/china-national-standard-gb-t-7714-2015-numeric.csl"


def replace_once(text, old, new):
    if text.count(old) != 1:
        raise SystemExit(f"expected exactly one occurrence of: {old[:60]!r}")
    return text.replace(old, new)


def names_with_commas(text):
    # Names of one list are separated by ", " (SMITH J, DOE J, 等); said
    # explicitly because the style's names-delimiter of ". " otherwise leaks
    # into the list in some processors.
    if text.count("<name>") != 5:
        raise SystemExit("unexpected name elements")
    return text.replace("<name>", '<name delimiter=", ">')


def without_links(text):
    text = replace_once(text, '''    <date variable="accessed" form="numeric" prefix="[" suffix="]"/>''',
                        '''    <text value=""/>''')
    text = replace_once(text, '''    <group delimiter=". ">
      <text variable="URL"/>
      <text variable="DOI" prefix="DOI:"/>
    </group>''', '''    <text value=""/>''')
    text = replace_once(text, '''      <text variable="URL"/>
      <text variable="DOI" prefix="DOI:"/>
''', '')
    text = replace_once(text, '''      <choose>
        <if variable="URL DOI" match="any">
          <text value="OL"/>
        </if>
      </choose>
''', '')
    text = replace_once(text, '''          <else-if variable="URL DOI" match="none">
            <text macro="issued-year"/>
          </else-if>''', '''          <else>
            <text macro="issued-year"/>
          </else>''')
    text = replace_once(text, '''    <choose>
      <!-- 纯电子资源显示“更新或修改日期” -->
      <if variable="publisher page" type="book chapter paper-conference thesis" match="none">
        <choose>
          <if variable="URL DOI" match="any">
            <text macro="issued-date" prefix="(" suffix=")"/>
          </if>
        </choose>
      </if>
    </choose>
''', '')
    if "URL" in text.split("</info>", 1)[1] or '"DOI"' in text:
        raise SystemExit("a URL or DOI reference is left")
    return text


def retitle(text, title, slug):
    text = replace_once(text, "<title>China National Standard GB/T 7714-2015 (numeric, 中文)</title>",
                        f"<title>{title}</title>")
    old_id = "http://www.zotero.org/styles/china-national-standard-gb-t-7714-2015-numeric"
    text = replace_once(text, f"<id>{old_id}</id>", f"<id>urn:dorvel:csl:{slug}</id>")
    text = replace_once(text, f'<link href="{old_id}" rel="self"/>', f'<link href="{old_id}" rel="template"/>')
    return text


def main():
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE)
    out = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else "resources/pandoc/csl")
    base = names_with_commas(without_links(source.read_text(encoding="utf-8")))

    name_2015 = "GB-T-7714—2015（顺序编码，双语，姓名不大写，无URL、DOI）"
    s2015 = retitle(base, name_2015, "gb-t-7714-2015-numeric-names-not-capitalised-no-url-doi")
    s2015 = s2015.replace('<name-part name="family" text-case="uppercase"/>', '<name-part name="family"/>')
    if "uppercase" in s2015:
        raise SystemExit("an upper-cased name part is left")

    name_2025 = "GB-T-7714—2025（顺序编码，双语，无URL，无DOI）"
    s2025 = retitle(base, name_2025, "gb-t-7714-2025-numeric-no-url-no-doi")

    out.mkdir(parents=True, exist_ok=True)
    (out / f"{name_2015}.csl").write_text(s2015, encoding="utf-8")
    (out / f"{name_2025}.csl").write_text(s2025, encoding="utf-8")


if __name__ == "__main__":
    main()
