// References of a reply letter to the manuscript, rewritten before the
// letter is converted on its own: "@sec:methods" and "[@sec:methods]" read as
// the manuscript prints them, captions copied with the manuscript's label get
// its number, labelled display equations are numbered (DOCX only), and
// citations read as the manuscript's citation style renders them.
#pragma once

#include "dorvel/core/settings.hpp"
#include "dorvel/core/style_file.hpp"
#include "dorvel/error.hpp"
#include "dorvel/reply/citations.hpp"
#include "dorvel/reply/probe.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace dorvel::reply {

// Label to the text the manuscript renders for it.
using ReferenceAnswer = std::map<std::string, std::string>;

// The labels to ask the manuscript about, in byte order: every reference,
// every labelled figure and table caption, and for DOCX output the labels of
// display equations.
std::set<std::string> reply_reference_labels(std::string_view text, bool docx);

// Whether a caption already begins with its number: the resolved text, or
// the display word and a reference or a number ("Figure S2", "Table @tbl:x").
bool caption_is_numbered(std::string_view caption, std::string_view resolved, std::string_view word,
                         std::string_view prefix);

// The rewriting passes after the probes, in order: equations (DOCX only),
// figure captions, table captions, references, citations. A labelled
// equation is numbered from `equation_numbers` when given ("(2-2)"), else
// from its reference answer; it is laid out for MathType objects when
// `mathtype` is set (see render_reply_equations).
Result<std::string> apply_reply_answers(std::string_view text, const ReferenceAnswer& references,
                                        const CitationAnswers& citations, const core::SettingValues& settings,
                                        bool docx, const core::WarningSink& warn,
                                        const std::optional<ReferenceAnswer>& equation_numbers = std::nullopt,
                                        bool mathtype = false);

// The brackets of the text that hold two or more references and nothing
// else ("[@fig:a; @fig:b]"), each once, in order of first appearance.
std::vector<std::string> reference_groups(std::string_view text);

// Every occurrence of each group (`groups[i]`) whose answer (under the key
// "i") is known, replaced by that answer.
std::string rewrite_reference_groups(std::string_view text, const std::vector<std::string>& groups,
                                     const ReferenceAnswer& answers);

// The Pandoc reader of the letter and of the probe runs of its manuscript:
// `from_format` with Markdown's east_asian_line_breaks on, as the
// manuscript's own build reads it (a line break between two Chinese
// characters joins them without a space, where Chinese has none), unless
// the format is no Markdown or names that extension itself. Where the run's
// texts hold no wide character (`wide_text` false, see
// pipeline::holds_wide_text) the pass changes nothing and only costs time, so
// `from_format` is read as given.
std::string letter_reader_format(std::string_view from_format, bool wide_text);

// The whole resolution: one probe run on the letter as written answers the
// references, the equation numbers (DOCX only) and the citations, then the
// rewriting. A probe error ends it; no partly resolved text is returned.
Result<std::string> resolve_reply_references(std::string_view text, const ReplyResolveContext& context, bool docx,
                                             const core::WarningSink& warn);

}  // namespace dorvel::reply
