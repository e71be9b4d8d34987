// A stand-in for the Pandoc engine in a copy of the runtime, for tests that
// check what a command hands the engine: it records its arguments, working
// directory, a few filter variables, the metadata file and its last
// argument, then writes the reference DOCX (for a .docx output) or the text
// "engine output" to the file after --output or -o. FAKE_ENGINE_SLEEP makes
// it sleep first; FAKE_ENGINE_FAIL makes it print that text and exit with 3.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace dorvel::e2e {

// The variables the stand-in engine reports ("(unset)" when unset).
extern const char* const kStandInReported[9];

std::vector<std::string> lines_of(const std::string& text);

struct EngineCall {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string cwd, metadata, input;
};

class StandInEngine {
public:
    // Points the sandbox's runs at the copy (DORVEL_RESOURCE_ROOT) and their
    // temporary directories at tmp().
    explicit StandInEngine(Sandbox& box);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path tmp() const { return box_.home().parent_path() / "tmp"; }
    EngineCall last_call() const;

private:
    Sandbox& box_;
    std::filesystem::path log_, root_;
};

}  // namespace dorvel::e2e
