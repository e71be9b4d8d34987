// Fixtures of the equation conversion tests: layout engines that draw a box
// sized by the formula (so different formulas give different previews),
// marked equations as the marker filter writes them, and small DOCX files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "docx_fixture.hpp"
#include "dorvel/docx/equations/artifacts.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/latex2wmf/formula.hpp"
#include "pass_fixture.hpp"

namespace dorvel::docx::equations::testing {

using docx::testing::escaped;

// A box of ink whose width grows with the formula's length. A formula that
// contains "\fail" fails the layout; one with "\throw" throws.
inline wmf::FormulaLayoutEngines box_engines(std::atomic<int>* calls = nullptr) {
    auto picture = [calls](std::string_view latex, double size) -> Result<wmf::FormulaSvg> {
        if (calls != nullptr) ++*calls;
        if (latex.find("\\fail") != std::string_view::npos) return Error("Undefined control sequence: \\fail");
        if (latex.find("\\throw") != std::string_view::npos) throw std::runtime_error("layout engine fault");
        const double w = 4 + static_cast<double>(latex.size()), h = size;
        const std::string ws = std::to_string(w), hs = std::to_string(h);
        std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 )" + ws + " " + hs + R"(" width=")" +
                          ws + R"(pt" height=")" + hs + R"(pt"><path d="M1 1h)" + std::to_string(w - 2) + "v" +
                          std::to_string(h - 2) + "h-" + std::to_string(w - 2) + R"(z"/></svg>)";
        return wmf::FormulaSvg{svg, "frame-baseline+ink-bounds", w, h, h / 4, false};
    };
    wmf::FormulaLayoutEngines engines;
    engines.typeset = [picture](std::string_view latex, double size, bool, const wmf::FormulaFonts&) {
        return picture(latex, size);
    };
    engines.tex_layout = [picture](std::string_view latex, double size, wmf::MathStyle) -> Result<wmf::TexLayoutBox> {
        auto drawn = picture(latex, size);
        if (!drawn) return drawn.error();
        return wmf::TexLayoutBox{drawn->width_pt / size, 0.75, 0.25, drawn->svg};
    };
    return engines;
}

// The hidden marker run and the OMML that Pandoc writes after it.
inline std::string marker_run(const std::string& kind, const std::string& latex) {
    return R"(<w:r><w:rPr><w:vanish/></w:rPr><w:t xml:space="preserve">)" + escaped("MTLATEX:" + kind + ":" + latex) +
           "</w:t></w:r>";
}
inline std::string omml(const std::string& text) {
    return "<m:oMath><m:r><m:t>" + escaped(text) + "</m:t></m:r></m:oMath>";
}
inline std::string inline_equation(const std::string& latex) { return marker_run("inline", latex) + omml(latex); }
// A display equation: its marker paragraph, then the OMML paragraph.
inline std::string display_paragraphs(const std::string& latex) {
    return "<w:p>" + marker_run("display", latex) + "</w:p><w:p><m:oMathPara>" + omml(latex) + "</m:oMathPara></w:p>";
}

inline std::string document_with_math(const std::string& body) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n" + "<w:document " +
           docx::testing::kNamespaces + "><w:body>" + body + "</w:body></w:document>";
}

// A package with `body` and the document default size of `styles`.
inline DocxPackage equation_package(const std::string& body, const std::string& styles = "") {
    DocxPackage package = docx::testing::minimal_package("", styles);
    package.insert("word/document.xml", document_with_math(body));
    return package;
}

inline std::filesystem::path write_docx(const std::filesystem::path& path, const DocxPackage& package) {
    auto written = write_docx_zip(package, path);
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().display());
    return path;
}

// A minimal placeable WMF: header, metafile header and the given records.
inline Bytes placeable_wmf(std::int16_t right, std::int16_t bottom, std::uint16_t units,
                           const std::vector<std::pair<std::uint16_t, std::uint32_t>>& records) {
    Bytes b;
    auto u16 = [&](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u32(0x9AC6CDD7);
    u16(0);
    u16(0);  // left
    u16(0);  // top
    u16(static_cast<std::uint16_t>(right));
    u16(static_cast<std::uint16_t>(bottom));
    u16(units);
    u32(0);
    u16(0);           // checksum
    b.resize(40, 0);  // metafile header
    for (auto [function, words] : records) {
        u32(words);
        u16(function);
        if (words > 3) b.resize(b.size() + (words * 2 - 6), 0);
    }
    return b;
}

// A preview Word can replay: window origin and extent, then the end record.
inline Bytes valid_wmf(std::int16_t right = 240, std::int16_t bottom = 120, std::uint16_t units = 1440) {
    return placeable_wmf(right, bottom, units, {{0x020B, 5}, {0x020C, 5}, {0, 3}});
}

inline Bytes valid_ole() {
    Bytes b = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (char c : std::string("....DSMT7")) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

}  // namespace dorvel::docx::equations::testing
