#include "stand_in_engine.hpp"

#include <fstream>
#include <sstream>

namespace dorvel::e2e {

namespace fs = std::filesystem;
using testing::read_file;

const char* const kStandInReported[9] = {"VQD_CITATION_NUMBER_RANGE_DELIMITER",
                                         "VQD_CHINESE_MODE",
                                         "VQD_DOCX_NATIVE_CROSSREFS",
                                         "VQD_ENABLE_MATHTYPE_MARKERS",
                                         "VQD_DOCX_BOOKMARK_NAMESPACE",
                                         "VQD_SVG_EMBED_IMAGES",
                                         "VQD_SVG_TO_PNG_WIDTH",
                                         "VQD_SVG_EMBED_BASE_DIRS",
                                         "DORVEL_SVG_RENDERER_ID"};

// A final newline adds no empty line: "a\nb\n" gives "a" and "b", and empty text gives nothing.
// Blank lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Keeps a reference to the sandbox, which must outlive this object. Log and copy lie beside the
// project, not in it.
StandInEngine::StandInEngine(Sandbox& box) : box_(box), log_(box.home().parent_path() / "engine-log") {
    const fs::path resources = fs::path(DORVEL_SOURCE_DIR) / "resources";
    root_ = box.home().parent_path() / "runtime-copy";
    // Working on a copy lets the engine be overwritten without touching the source checkout.
    fs::copy(resources, root_, fs::copy_options::recursive);
    // The script empties args and env before appending, so they describe the latest call alone.
    // Arguments are stored one to a line; one that holds a newline would read back as several.
    std::string script = "#!/bin/sh\nlog='" + log_.string() +
                         "'\nmkdir -p \"$log\"\n: > \"$log/args\"\n"
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log/args\"; done\n"
                         "pwd > \"$log/cwd\"\n: > \"$log/env\"\n";
    for (const char* name : kStandInReported) {
        // The shell form ${NAME-(unset)} has no colon, so a variable set to nothing is reported as
        // "NAME=" and only a missing one as "NAME=(unset)".
        script += std::string("printf '%s=%s\\n' ") + name + " \"${" + name + "-(unset)}\" >> \"$log/env\"\n";
    }
    // Recording comes before the sleep and the failure, so a slow or failing call can still be
    // inspected; a failing one writes no output file.
    script +=
        "out=''; prev=''\nfor a in \"$@\"; do\n"
        "  case \"$prev\" in --output|-o) out=$a ;; --metadata-file) cp \"$a\" \"$log/metadata\" ;; esac\n"
        "  prev=$a; last=$a\ndone\ncp \"$last\" \"$log/input\"\n"
        "[ -n \"${FAKE_ENGINE_SLEEP-}\" ] && sleep \"$FAKE_ENGINE_SLEEP\"\n"
        "if [ -n \"${FAKE_ENGINE_FAIL-}\" ]; then echo \"$FAKE_ENGINE_FAIL\" >&2; exit 3; fi\n"
        "case \"$out\" in *.docx) cp '" +
        (resources / "pandoc/manuscript-template/reference-doc.docx").string() +
        "' \"$out\" ;; *) printf 'engine output' > \"$out\" ;; esac\n";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything runs it.
    std::ofstream(root_ / "bin/vqd-pandoc-worker", std::ios::trunc) << script;
    fs::permissions(root_ / "bin/vqd-pandoc-worker", fs::perms::owner_all);
    box.set_env("DORVEL_RESOURCE_ROOT", root_.string());
    // Work directories go here, to see that none is left behind.
    fs::create_directories(tmp());
    box.set_env("TMPDIR", tmp().string());
}

EngineCall StandInEngine::last_call() const {
    EngineCall call{lines_of(read_file(log_ / "args")),
                    {},
                    read_file(log_ / "cwd"),
                    read_file(log_ / "metadata"),
                    read_file(log_ / "input")};
    for (const std::string& line : lines_of(read_file(log_ / "env"))) {
        // Splits at the first '=', so a value may itself contain one.
        auto eq = line.find('=');
        call.env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // pwd ends its line with a newline, which is dropped here; pop_back on an empty string would
    // be undefined.
    if (!call.cwd.empty()) call.cwd.pop_back();
    return call;
}

}  // namespace dorvel::e2e
