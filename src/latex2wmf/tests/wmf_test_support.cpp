/*
 * Turns 16-bit words into bytes and back for the metafile tests, splits a metafile into its
 * records, and checks a metafile by running libwmf's command-line converters on it. The converter
 * check writes the bytes to a temporary directory, runs the tool through the shell and judges it
 * by its exit status, its error output and the file it wrote.
 */
#include "wmf_test_support.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "dorvel/testing/temp_dir.hpp"

namespace dorvel::wmf::testing {

Bytes words(std::initializer_list<std::uint16_t> w) {
    Bytes out;
    append_words(out, w);
    return out;
}

void append_words(Bytes& out, std::initializer_list<std::uint16_t> w) {
    for (std::uint16_t v : w) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}

std::uint16_t u16_at(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    // The high half is widened before the shift: a 16-bit value promotes to signed int, and its
    // top bit would be shifted into the sign.
    return u16_at(b, at) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

std::vector<Record> records_of(const Bytes& wmf) {
    std::vector<Record> out;
    // Records start after the 22-byte placeable header and the 18-byte standard one.
    std::size_t p = 40;
    while (p + 6 <= wmf.size()) {
        const std::uint32_t size = u32_at(wmf, p);
        Record r;
        r.function = u16_at(wmf, p + 4);
        // The size counts words and includes the three of the record head, so a size of 11 yields
        // 8 parameters, at offsets 6 to 20.
        for (std::size_t k = 6; k < size * 2; k += 2) r.params.push_back(u16_at(wmf, p + k));
        out.push_back(std::move(r));
        // A size below three cannot cover the record's own head, and a size of 0 would never
        // advance. The odd record is kept as the last one.
        if (size < 3) break;
        p += size * 2;
    }
    return out;
}

namespace {

struct ToolRun {
    int status = -1;
    std::string output, errors;
    // -1 means that no process was started, so it is ruled out before the wait macros decode the
    // status.
    bool ok() const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs one libwmf converter on the metafile and collects what it wrote.
ToolRun run_converter(const char* tool, const Bytes& wmf) {
    ToolRun run;
    const dorvel::testing::TempDir dir("dorvel-wmf-test-");
    const std::string in = (dir / "picture.wmf").string(), out = (dir / "picture.out").string(),
                      err = (dir / "stderr.txt").string();
    dorvel::testing::write_file(in, std::string_view(reinterpret_cast<const char*>(wmf.data()), wmf.size()));
    const std::string command = std::string(tool) + " -o '" + out + "' '" + in + "' 2>'" + err + "' >/dev/null";
    run.status = std::system(command.c_str());
    // Both files are read while `dir` is still in scope.
    run.output = dorvel::testing::read_file(out);
    run.errors = dorvel::testing::read_file(err);
    return run;
}

bool mentions_error(const std::string& text) {
    return text.find("ERROR") != std::string::npos || text.find("error") != std::string::npos;
}

}  // namespace

::testing::AssertionResult reads_back_with_wmf2svg(const Bytes& wmf) {
    const ToolRun svg = run_converter("wmf2svg", wmf);
    if (!svg.ok() && svg.errors.find("bounding box has null or negative size") != std::string::npos) {
        // libwmf sizes its SVG from the drawn records, so a picture without
        // any refuses there; its bitmap converter still reads it through.
        const ToolRun gd = run_converter("wmf2gd", wmf);
        // Exit status 0 alone is not enough: a message that mentions an error or an empty output
        // file also fails the check.
        if (!gd.ok() || mentions_error(gd.errors) || gd.output.empty())
            return ::testing::AssertionFailure() << "wmf2gd failed (status " << gd.status << "): " << gd.errors;
        return ::testing::AssertionSuccess();
    }
    if (!svg.ok())
        return ::testing::AssertionFailure() << "wmf2svg failed (status " << svg.status << "): " << svg.errors;
    if (svg.output.find("<svg") == std::string::npos)
        return ::testing::AssertionFailure() << "wmf2svg wrote no SVG: " << svg.errors;
    if (mentions_error(svg.errors)) return ::testing::AssertionFailure() << "wmf2svg reported: " << svg.errors;
    return ::testing::AssertionSuccess();
}

}  // namespace dorvel::wmf::testing
