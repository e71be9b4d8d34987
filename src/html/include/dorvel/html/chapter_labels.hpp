// Chapter-numbered labels kept on one line of the page.
#pragma once

#include <span>
#include <string>

#include "dorvel/html/html_node.hpp"

namespace dorvel::html {

// Puts every chapter-numbered label of the element's text ("图 3-1" after
// one of `labels`, core::chapter_label_words of the page's metadata) and
// every cross-reference link whose text begins with such a number, with the
// label just before it, into a span with white-space: nowrap. Formulas,
// code and scripts are left alone.
void keep_chapter_labels_whole(HtmlNode& element, std::span<const std::string> labels);

}  // namespace dorvel::html
