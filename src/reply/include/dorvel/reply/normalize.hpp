// The plain-text form of a resolved reply letter (a ".txt" output, which no
// Pandoc run renders): answer-block fences, HTML line breaks, escaped list
// markers, images and the labels Pandoc would have hidden go, numbered lists
// get a blank line before them, and runs of blank lines shrink to one.
#pragma once

#include <string>
#include <string_view>

namespace dorvel::reply {

std::string normalize_reply_markdown(std::string_view text);

}  // namespace dorvel::reply
