// Copying the project template of the runtime into a project: the list of
// entries `init` copies (and the names they get), the recursive copier with
// its skip list, and the scan for entries a project already has.
#pragma once

#include "dorvel/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dorvel::core {

using Path = std::filesystem::path;

// One entry of the template: its name in the template directory and the
// name it gets in the project.
struct TemplateEntry {
    std::string_view source;
    std::string_view target;
    friend bool operator==(const TemplateEntry&, const TemplateEntry&) = default;
};

// The eight entries `init` copies, in order; the Chinese sample manuscript
// and reply letter still become manuscript.md and reply_to_reviewers.md.
std::vector<TemplateEntry> init_template_entries(bool chinese);

// Build products, caches and repository data that are never copied out of a
// template directory: "tmp", ".git", ".vqd", ".venv", "output", "target",
// ".dorvel", "__pycache__", ".pandoc-cache" and names ending in ".pyc".
bool is_skipped_template_name(std::string_view name);

// Copies `source` to `target`. A directory (links followed) is created at the
// target with its parents and its entries are copied into it under their own
// names, recursively, skipping the names above. A file is copied to a fresh
// sibling and moved over the target, so a symbolic link standing at the
// target is replaced, never written through. With `keep_existing`, anything
// already at a target path (a symbolic link too, even a dangling one) is
// left as it is and only what is missing is copied. The first failure ends
// the copy with the operating system's text at the path concerned.
Status copy_template_tree(const Path& source, const Path& target, bool keep_existing);

// The target names of `entries`, in order, under which something (a file, a
// directory, a symbolic link, anything) already stands in `project_dir`.
std::vector<std::string> template_target_paths(const std::vector<TemplateEntry>& entries, const Path& project_dir);

// Whether anything stands at the path; a symbolic link counts as itself,
// whether or not its target exists.
bool path_entry_exists(const Path& path);

}  // namespace dorvel::core
