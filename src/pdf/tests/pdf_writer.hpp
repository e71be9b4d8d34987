// A small PDF writer for tests and benchmarks: pages of Helvetica text at
// given positions and an optional information dictionary, with a correct
// cross-reference table, so the PDF library reads it without repairs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dorvel::pdf::testing {

// Text placed at x and y (from the top of an A4 page) in 12-point Helvetica.
struct TextAt {
    float x, y;
    std::string text;
};

inline std::string make_pdf(const std::vector<std::vector<TextAt>>& pages, const std::string& info_dictionary) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto& page : pages) {
        std::string content;
        for (const auto& t : page)
            content += "BT /F1 12 Tf " + std::to_string(t.x) + " " + std::to_string(842 - t.y) + " Td (" + t.text +
                       ") Tj ET\n";
        const std::size_t page_number = objects.size() + 1;
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            std::to_string(page_number + 1) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
        kids += std::to_string(page_number) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    std::string info_ref;
    if (!info_dictionary.empty()) {
        objects.push_back(info_dictionary);
        info_ref = " /Info " + std::to_string(objects.size()) + " 0 R";
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + info_ref + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace dorvel::pdf::testing
