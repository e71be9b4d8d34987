#!/usr/bin/env python3
"""Writes a Chinese thesis-sized manuscript project and a reply letter of
landmark placeholders, for the reply letter's line-number benchmark.

Usage: make-thesis-zh.py DIR [--chapters N] [--seed S]

DIR must already hold a project made by `dorvel init DIR --lang zh-cn` (the
sample figure is reused). With the defaults the manuscript prints on 98
pages: 6 chapters, 36 sections, 288 paragraphs of Chinese prose with inline
formulas, superscript citations of a Chinese bibliography (numbered by first
citation), full-width spaces and punctuation, 144 labelled display
equations, 36 figures, 18 tables and 36 footnotes; body text has a
first-line indent of two characters, and every line is numbered.

Besides manuscript.md, style.yml (line numbers, the indent) and refs.bib it
writes:
  landmarks.md   a reply letter with one placeholder per landmark phrase,
                 one per line: "P12 (Line `...`)"
  landmarks.tsv  id, kind and phrase of every landmark, where kind is "body"
                 (the phrase is printed in the body text or a caption),
                 "footnote" or "table" (printed in a footnote or a table
                 cell, whose lines Word does not number: a letter must warn
                 about it instead of numbering it)
Each phrase occurs exactly once in the printed manuscript.
"""
import argparse
import pathlib
import random
import re

# Common words of technical Chinese; "，" and "。" come in between.
WORDS = ("模型 数据 网络 训练 损失 函数 梯度 方法 结果 分析 误差 样本 参数 最优 "
         "界限 定理 证明 能量 场 波动 收敛 实验 特征 分布 估计 约束 优化 迭代 "
         "算法 系统 信号 噪声 频率 结构 性能 稳定 精度 采样 区间 变量 矩阵 向量").split()
EQUATIONS = [
    r"\mathcal{L}(\theta)=\frac{1}{N}\sum_{i=1}^{N}\left(y_i-f_\theta(x_i)\right)^2",
    r"\theta_{t+1}=\theta_t-\eta\frac{\hat m_t}{\sqrt{\hat v_t}+\epsilon}",
    r"\int_0^\infty e^{-x^2}\,dx=\frac{\sqrt{\pi}}{2}",
    r"\nabla\cdot\mathbf{E}=\frac{\rho}{\varepsilon_0}",
    r"\sum_{k=0}^{n}\binom{n}{k}x^k y^{n-k}=(x+y)^n",
    r"\lim_{n\to\infty}\left(1+\frac{1}{n}\right)^n=e",
]
SURNAMES = "张 王 李 赵 刘 陈 杨 黄 周 吴".split()
GIVEN = "伟 芳 娜 敏 静 磊 洋 勇 艳 杰".split()
# Landmark phrases are made of these, so that no phrase is a part of
# another: "观测第12组" is no part of "观测第120组" (a "组" follows the digits).
PHRASES = {
    "P": "观测第{}组",       # body paragraphs, anywhere in the paragraph
    "S": "第{}段开头",       # the first words of a first-line-indented paragraph
    "Q": "实验{}号　数据",   # with a full-width space inside
    "F": "图题第{}号",       # figure captions, quoted with their label ("图 2-3 ")
    "T": "表题第{}号",       # table captions, quoted with their label ("表 2-1 ")
    "C": "单元第{}格",       # table cells
    "N": "脚注第{}条",       # footnotes
    "R": "引证第{}处",       # followed by a superscript citation, quoted with it
    "M": "第{}式",           # followed by an inline formula, quoted with it
}


def prose(rng, n):
    """About n characters of Chinese prose with its punctuation."""
    out = []
    length = 0
    while length < n:
        word = rng.choice(WORDS)
        out.append(word)
        length += len(word)
        if rng.random() < 0.12:
            out.append(rng.choice("，，，、；："))
            length += 1
    return "".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir", type=pathlib.Path)
    ap.add_argument("--chapters", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    refs = 120
    bib = []
    for i in range(refs):
        author = rng.choice(SURNAMES) + rng.choice(GIVEN)
        bib.append("@article{zh%d,\n  author={%s and %s},\n  title={%s的%s研究},\n  journal={计算学报},\n"
                   "  year={%d},\n  volume={%d},\n  pages={1--10},\n  langid={chinese}\n}\n"
                   % (i, author, rng.choice(SURNAMES) + rng.choice(GIVEN), rng.choice(WORDS), rng.choice(WORDS),
                      1990 + i % 30, i % 40 + 1))
    (a.dir / "refs.bib").write_text("\n".join(bib), encoding="utf-8")
    style = (a.dir / "style.yml").read_text(encoding="utf-8")
    # The project's own numbering mode goes: the benchmark numbers every line.
    style = re.sub(r"(?m)^docxShowLineNumbers:.*\n", "", style)
    style += ("\n# The benchmark's layout: every line numbered, body text indented by two characters.\n"
              "docxShowLineNumbers: continuous\n"
              "docxStyle:\n  \"正文文本\":\n    firstLineIndentChars: 2\n")
    (a.dir / "style.yml").write_text(style, encoding="utf-8")

    counts = {key: 0 for key in PHRASES}
    landmarks = []
    # The numbers the numeric citation style gives: by first citation.
    cited = {}

    def cite(key):
        cited.setdefault(key, len(cited) + 1)
        return "[@%s]" % key

    def landmark(key, kind="body", label=""):
        """The phrase to write; the letter quotes it after `label`, the
        number the print sets before it (a caption's "图 2-3")."""
        counts[key] += 1
        phrase = PHRASES[key].format(counts[key])
        landmarks.append(("%s%d" % (key, counts[key]), kind, label + phrase))
        return phrase

    out = ["---\nlang: zh-Hans\ntitle: 一篇学位论文\nauthors:\n  - name: 张学生\n    affiliation:\n"
           "      - 示例大学\n    email: a@u.edu.cn\n    corresponding: true\nbibliography: refs.bib\n---\n"]
    eq = fig = tbl = note = 0
    for ch in range(1, a.chapters + 1):
        out.append("# 第%d章 {#sec:ch%d}\n" % (ch, ch))
        for s in range(1, 7):
            out.append("## 小节%d.%d {#sec:s%d_%d}\n" % (ch, s, ch, s))
            for p in range(8):
                lead = landmark("S") + prose(rng, 6) if p % 3 == 0 else ""
                body = prose(rng, rng.randrange(60, 200))
                cut = rng.randrange(len(body))
                body = body[:cut] + landmark("P") + body[cut:]
                para = lead + body + "，其中 $x_{%d}^2+y$ 与 $\\alpha_%d$ 满足约束%s。" % (
                    p, p, cite("zh%d" % rng.randrange(refs)))
                if p % 4 == 2:
                    # Quoted as printed: the citation as its superscript
                    # number; the formula in the letter's own TeX.
                    key = "zh%d" % rng.randrange(refs)
                    phrase = landmark("R")
                    para += prose(rng, 20) + phrase + cite(key) + prose(rng, 10) + "。"
                    landmarks[-1] = (landmarks[-1][0], "body", "%s[%d]" % (phrase, cited[key]))
                    formula = " $\\beta_{%d}$ " % (counts["M"] + 1)
                    phrase = landmark("M")
                    para += prose(rng, 15) + phrase + formula + "成立。"
                    landmarks[-1] = (landmarks[-1][0], "body", phrase + formula + "成立")
                if p % 4 == 1:
                    para += prose(rng, 30) + landmark("Q") + prose(rng, 20) + "。"
                if p == 5:
                    note += 1
                    para += "[^n%d]" % note
                    out.append(para + "\n")
                    out.append("[^n%d]: %s%s%s。\n" % (note, prose(rng, 40), landmark("N", "footnote"),
                                                      prose(rng, 30)))
                else:
                    out.append(para + "\n")
                if p % 2 == 0:
                    eq += 1
                    out.append("$$ %s $$ {#eq:e%d}\n" % (rng.choice(EQUATIONS), eq))
                    out.append("由 @eq:e%d 可知，%s。\n" % (eq, prose(rng, 40)))
            fig += 1
            out.append("![%s%s。](examples/images/single-figure-example.png){#fig:f%d width=40%%}\n"
                       % (landmark("F", label="图 %d-%d " % (ch, s)), prose(rng, 8), fig))
            if s % 2 == 0:
                tbl += 1
                out.append("| 名称 | 数值 | 说明 |\n|---|---|---|\n| %s | 2 | %s |\n| 甲 | 5 | 乙 |\n\n"
                           ": %s%s {#tbl:t%d}\n" % (landmark("C", "table"), prose(rng, 6), landmark("T", label="表 %d-%d " % (ch, s // 2)), prose(rng, 6),
                                                   tbl))
    (a.dir / "manuscript.md").write_text("\n".join(out), encoding="utf-8")

    letter = ["---\nlang: zh-Hans\ntitle: 地标回复\n---\n"]
    letter += ["%s (Line `%s`)\n" % (ident, phrase) for ident, _, phrase in landmarks]
    (a.dir / "landmarks.md").write_text("\n".join(letter), encoding="utf-8")
    (a.dir / "landmarks.tsv").write_text("".join("%s\t%s\t%s\n" % row for row in landmarks), encoding="utf-8")
    print("equations %d, figures %d, tables %d, footnotes %d, landmarks %d" % (eq, fig, tbl, note, len(landmarks)))


if __name__ == "__main__":
    main()
