/*
 * Applies the page margin settings to a reference DOCX and works out the text width that they
 * leave. prepare_reference_docx converts the configured lengths to twips, writes them into the
 * section properties of the package's document part and saves the result as a copy in the work
 * directory. text_width_from_margins reads the settings by itself and opens no package. Both
 * convert through length_to_twips, so a length that does not parse comes back as an error from
 * either.
 */
#include "dorvel/docx/reference_docx.hpp"

#include <limits>

#include "dorvel/docx/formatting.hpp"
#include "dorvel/docx/package.hpp"

namespace dorvel::docx {
namespace {

struct Side {
    std::string_view name;
    std::string_view key;
    std::string_view fallback_key;  // empty: none
};

// The first key present gives the side ("inside" and "outside" are the
// names of the left and right margins of facing pages).
constexpr Side kSides[] = {
    {"top", "top", ""}, {"bottom", "bottom", ""}, {"left", "left", "inside"}, {"right", "right", "outside"}};

}  // namespace

// A value that is not text is first written out as JSON, so both forms go through the same parser.
Result<std::int64_t> length_to_twips(const core::LengthInput& length) {
    const std::string text = length.is_text() ? *length.as_text() : length.to_metadata().to_json();
    DORVEL_TRY(emu, parse_word_length(text));
    return twips_from_emu(emu);
}

// Gives each section of the tree the same margins. A side missing from `margins` is not set here,
// and a tree without "w:sectPr" stays as it is.
void write_page_margins(XmlNode& tree, const MarginAssignment& margins) {
    for_each_element(tree, [&](XmlNode& e) {
        if (e.name != "w:sectPr") return;
        XmlNode& page_margins = ensure_child_ordered(e, "w:pgMar");
        for (const auto& [attribute, value] : margins) set_attr_i64(page_margins, attribute, value);
    });
}

Result<std::optional<std::filesystem::path>> prepare_reference_docx(
    const core::RuntimeResources& resources,
    const std::optional<std::map<std::string, core::LengthInput>>& page_margins,
    const std::optional<std::filesystem::path>& named, const std::filesystem::path& work_dir) {
    // With no margins to apply, the caller's own choice, which may be none, is returned and no
    // package is read.
    if (!page_margins || page_margins->empty()) return named;
    const std::filesystem::path source =
        named ? *named : resources.root / "pandoc" / "manuscript-template" / "reference-doc.docx";
    DORVEL_TRY(package, read_docx_package(source));
    DORVEL_TRY(document, parse_docx_part(package, "word/document.xml"));

    MarginAssignment margins;
    for (const Side& side : kSides) {
        auto it = page_margins->find(std::string(side.key));
        if (it == page_margins->end() && !side.fallback_key.empty()) {
            it = page_margins->find(std::string(side.fallback_key));
        }
        // A side with neither key adds no attribute. If both "left" and "inside" are given, "left"
        // wins.
        if (it == page_margins->end()) continue;
        DORVEL_TRY(twips, length_to_twips(it->second));
        // Zero is accepted. A negative length returns here, before the copy is written.
        if (twips < 0) {
            return Error("docxPageMargins." + std::string(side.name) + " must be greater than or equal to 0");
        }
        margins.emplace_back("w:" + std::string(side.name), twips);
    }
    write_page_margins(document, margins);
    replace_docx_part(package, "word/document.xml", document);
    // The file name is fixed, so calls that share a work directory write to the same path.
    const std::filesystem::path copy = work_dir / "reference.docx";
    DORVEL_TRY_STATUS(write_docx_package(package, copy));
    return std::optional<std::filesystem::path>(copy);
}

Result<TextWidth> text_width_from_margins(const core::SettingValues& settings) {
    // The built-in style's 3.17 cm margins on an A4 page.
    if (!settings.docxPageMargins) return TextWidth{4156, 8312};
    std::int64_t page = 11906;  // A4 width
    if (settings.docxPageWidth) {
        DORVEL_TRY(width, length_to_twips(*settings.docxPageWidth));
        page = width;
    }
    // Only "left" and "right" count here; three quarters of an inch otherwise.
    auto side = [&](const char* key) -> Result<std::int64_t> {
        auto it = settings.docxPageMargins->find(key);
        if (it == settings.docxPageMargins->end()) return std::int64_t{1080};
        return length_to_twips(it->second);
    };
    DORVEL_TRY(left, side("left"));
    DORVEL_TRY(right, side("right"));
    // Saturated lengths must not overflow the subtraction.
    const __int128 wide = static_cast<__int128>(page) - left - right;
    if (wide < 1) return Error("docxPageMargins left/right values leave no positive DOCX text width");
    const std::int64_t width = wide > std::numeric_limits<std::int64_t>::max()
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(wide);
    // Half the width, then the full width. With A4 and neither side given, 11906 - 1080 - 1080 =
    // 9746, which gives 4873 and 9746.
    return TextWidth{round_half_even_saturating(static_cast<double>(width) * 0.5), width};
}

}  // namespace dorvel::docx
