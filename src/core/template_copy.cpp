#include "dorvel/core/template_copy.hpp"

#include "dorvel/core/io_error.hpp"
#include "dorvel/platform/files.hpp"
#include "dorvel/platform/random.hpp"
#include "dorvel/platform/utf8.hpp"

#include <array>

namespace dorvel::core {

namespace fs = std::filesystem;

std::vector<TemplateEntry> init_template_entries(bool chinese) {
    return {
        {".agents", ".agents"},
        {".vscode", ".vscode"},
        {"examples", "examples"},
        {".gitignore", ".gitignore"},
        {"CLAUDE.md", "CLAUDE.md"},
        {chinese ? "manuscript-cn.md" : "manuscript.md", "manuscript.md"},
        {chinese ? "reply_to_reviewers-cn.md" : "reply_to_reviewers.md", "reply_to_reviewers.md"},
        {"style-project.yml", "style.yml"},
    };
}

bool is_skipped_template_name(std::string_view name) {
    static constexpr std::array<std::string_view, 9> kSkipped = {
        "tmp", ".git", ".vqd", ".venv", "output", "target", ".dorvel", "__pycache__", ".pandoc-cache"};
    for (auto skipped : kSkipped) {
        if (name == skipped) return true;
    }
    return name.ends_with(".pyc");
}

bool path_entry_exists(const Path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

namespace {

bool is_link(const Path& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
}

// The file goes to a new sibling first and is then renamed over the target:
// the rename replaces whatever file or link stands there instead of writing
// into what a link points at, and a failed copy leaves the target as it was.
Status copy_file_over(const Path& source, const Path& target) {
    DORVEL_TRY(suffix, platform::random_alnum(6));
    Path temporary = target;
    temporary += ".tmp" + suffix;
    std::error_code ec, cleanup;
    fs::copy_file(source, temporary, fs::copy_options::none, ec);
    if (ec) {
        fs::remove(temporary, cleanup);
        return core::os_error_at_path(ec, source);
    }
    auto moved = platform::replace_by_rename(temporary, target);
    if (!moved.ok()) {
        fs::remove(temporary, cleanup);
        return core::error_at_path(moved.error().display(), target);
    }
    return {};
}

}  // namespace

Status copy_template_tree(const Path& source, const Path& target, bool keep_existing) {
    std::error_code ec;
    const bool source_is_directory = fs::is_directory(fs::status(source, ec));
    if (keep_existing && path_entry_exists(target)) {
        // A real directory is merged into; anything else standing there,
        // a link included, is kept whole.
        if (!source_is_directory || is_link(target) || !fs::is_directory(fs::symlink_status(target, ec))) return {};
    }
    if (!source_is_directory) {
        std::error_code parent_ec;
        if (target.has_parent_path()) fs::create_directories(target.parent_path(), parent_ec);
        if (parent_ec) return core::os_error_at_path(parent_ec, target.parent_path());
        return copy_file_over(source, target);
    }

    if (!keep_existing && is_link(target)) {
        // A link where a directory goes is replaced by a real directory, so
        // nothing is copied into the place it points at.
        if (!fs::remove(target, ec) && ec) return core::os_error_at_path(ec, target);
    }
    fs::create_directories(target, ec);
    if (ec) return core::os_error_at_path(ec, target);
    fs::directory_iterator it(source, ec);
    if (ec) return core::os_error_at_path(ec, source);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return core::os_error_at_path(ec, source);
        const Path& entry = it->path();
        const Path name = entry.filename();
        if (is_skipped_template_name(platform::utf8_lossy(name.native()))) continue;
        DORVEL_TRY_STATUS(copy_template_tree(entry, target / name, keep_existing));
    }
    if (ec) return core::os_error_at_path(ec, source);
    return {};
}

std::vector<std::string> template_target_paths(const std::vector<TemplateEntry>& entries, const Path& project_dir) {
    std::vector<std::string> existing;
    for (const auto& entry : entries) {
        if (path_entry_exists(project_dir / entry.target)) existing.emplace_back(entry.target);
    }
    return existing;
}

}  // namespace dorvel::core
