/*
 * Gives the end-to-end builds their shared steps: making a project through dorvel itself, running
 * other programs, finding and awaiting processes, and looking for unwanted blanks in Chinese text.
 * gaps_at_line_breaks rests on east_asian_gaps, which it applies to source lines, to joined pairs
 * of lines and to the output, comparing the normalised strings. processes_with takes a single
 * snapshot of /proc; eventually() can repeat such a check until it holds or the time is up.
 */
#include "template_project.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "dorvel/platform/utf8.hpp"
#include <thread>

namespace dorvel::e2e {

namespace fs = std::filesystem;

std::vector<pid_t> processes_with(const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Process directories are named by their number; entries such as "self" are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A NUL is put in front of the data so that the first entry can match as well. The marker
        // "A=1" then matches neither "BA=1" nor "A=12".
        const std::string environment = read_file(it->path() / "environ");
        // Entries end in NUL; so must the marker's.
        if ((std::string(1, '\0') + environment).find(std::string(1, '\0') + marker + '\0') != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// Tests the condition before looking at the clock, so even a zero bound gives it one try. The wait
// can overrun the bound by a pause and the time `done` takes.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

namespace {

// The ranges include both ends. The ideographic space U+3000 falls in the second one, so it counts
// as a wide character and not as a gap.
bool is_wide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF01 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
}

bool is_gap(char32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r'; }

}  // namespace

std::vector<std::string> east_asian_gaps(std::string_view text) {
    std::vector<char32_t> cps;
    for (std::size_t at = 0; at < text.size();) {
        const auto seq = platform::decode_utf8(text, at);
        // A length of 0 marks bytes that do not decode: U+FFFD stands in, and one byte is skipped
        // so the loop always advances. As U+FFFD is neither wide nor blank, no gap spans it.
        cps.push_back(seq.length ? seq.code_point : 0xFFFD);
        at += seq.length ? seq.length : 1;
    }
    std::vector<std::string> gaps;
    // A gap needs a neighbour on both sides. Writing i + 1 < size() avoids the wrap-around that
    // size() - 1 would have for empty text.
    for (std::size_t i = 1; i + 1 < cps.size(); ++i) {
        if (!is_gap(cps[i]) || !is_wide(cps[i - 1])) continue;
        std::size_t next = i;
        while (next < cps.size() && is_gap(cps[next])) ++next;
        if (next == cps.size() || !is_wide(cps[next])) continue;
        std::string gap;
        platform::append_utf8(gap, cps[i - 1]);
        // A run of any length and kind becomes one blank, so a line break in the source and a
        // space in the output give equal strings.
        gap += ' ';
        platform::append_utf8(gap, cps[next]);
        gaps.push_back(std::move(gap));
        // The loop goes on at the wide character after the gap, which can open the next one: "中 文
        // 字" gives "中 文" and "文 字".
        i = next - 1;
    }
    return gaps;
}

std::vector<std::string> gaps_at_line_breaks(std::string_view source, std::string_view output) {
    std::set<std::string> junctions, written;
    std::vector<std::string_view> lines;
    // Using <= keeps the empty line after a final newline, and makes empty source one empty line.
    for (std::size_t at = 0; at <= source.size();) {
        std::size_t end = source.find('\n', at);
        if (end == std::string_view::npos) end = source.size();
        lines.push_back(source.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::string& gap : east_asian_gaps(lines[i])) written.insert(std::move(gap));
        // The last line has no partner to join. Lines separated by an empty one give no junction,
        // since neither joined pair has wide characters on both sides.
        if (i + 1 == lines.size()) break;
        // The gaps of two lines joined: those inside either (written) and
        // the one at the break.
        for (std::string& gap : east_asian_gaps(std::string(lines[i]) + "\n" + std::string(lines[i + 1]))) {
            junctions.insert(std::move(gap));
        }
    }
    std::vector<std::string> found;
    for (std::string& gap : east_asian_gaps(output)) {
        // Gaps are compared by their characters, not their position. For the source "中\n文" an
        // output "中 文" is reported, but not if some source line also contains "中 文". Repeated gaps
        // in the output are reported each time.
        if (junctions.contains(gap) && !written.contains(gap)) found.push_back(std::move(gap));
    }
    return found;
}

fs::path resources_dir() { return fs::path(DORVEL_SOURCE_DIR) / "resources"; }

void make_project(Sandbox& box) {
    auto r = box.run({"init", "."});
    // ASSERT leaves this function only; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string without_progress(const std::string& out) {
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        // Kept lines get their newline back, so text without a final newline gains one.
        if (line.find("] Pandoc is still converting (") == std::string::npos) kept += line + "\n";
    }
    return kept;
}

// `words` must hold at least the program. None of a sandbox's environment changes apply here.
platform::RunOutput run_program(std::vector<std::string> words, const fs::path& cwd) {
    platform::Command command{.program = words.front(), .args = {words.begin() + 1, words.end()}, .cwd = cwd};
    auto r = platform::run_captured(command, platform::RunOptions{.timeout = std::chrono::seconds(180)});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    // The failure above is not fatal, so the caller goes on with an empty result.
    return r.ok() ? *r : platform::RunOutput{};
}

}  // namespace dorvel::e2e
