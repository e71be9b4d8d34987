// Build step: packs the runtime resource roots into the archive the program
// embeds, writes its SHA-256 text beside it, and a dependency file that lists
// every file and directory read, so the build packs again when any of them
// changes or a file is added or removed.
//   dorvel_pack_runtime <archive.zip> <archive.sha256> <archive.d> <root>...
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dorvel/core/atomic_write.hpp"
#include "dorvel/core/digest.hpp"
#include "dorvel/core/runtime_archive.hpp"

namespace fs = std::filesystem;
using namespace dorvel::core;

namespace {

// A path in Makefile dependency syntax as Ninja reads it.
std::string depfile_escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
        if (c == '$') out.push_back('$');
        out.push_back(c);
    }
    return out;
}

int fail(const dorvel::Error& e) {
    std::fprintf(stderr, "[ERROR] %s\n", e.display().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <archive.zip> <archive.sha256> <archive.d> <root>...\n", argv[0]);
        return 2;
    }
    const fs::path zip_path = argv[1], digest_path = argv[2], depfile_path = argv[3];
    std::vector<fs::path> roots;
    for (int i = 4; i < argc; ++i) {
        // A root that does not exist yet (an overlay no target filled) adds nothing.
        if (i > 4 && !fs::exists(argv[i])) continue;
        roots.emplace_back(argv[i]);
    }

    std::vector<fs::path> inputs;
    auto files = collect_archive_files(roots, &inputs);
    if (!files.ok()) return fail(files.error());
    auto archive = pack_archive(std::move(*files));
    if (!archive.ok()) return fail(archive.error());

    // Unchanged outputs keep their times, so nothing downstream is rebuilt.
    if (auto w = write_if_changed(zip_path, *archive); !w.ok()) return fail(w.error());
    if (auto w = write_if_changed(digest_path, sha256_hex(*archive)); !w.ok()) return fail(w.error());

    std::string dep = depfile_escape(zip_path.string()) + ":";
    for (const fs::path& input : inputs) dep += " \\\n  " + depfile_escape(input.string());
    dep += "\n";
    if (auto w = write_if_changed(depfile_path, dep); !w.ok()) return fail(w.error());
    return 0;
}
