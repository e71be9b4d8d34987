#include "dorvel/cli/commands.hpp"
#include "dorvel/cli/console.hpp"
#include "dorvel/core/template_copy.hpp"
#include "dorvel/core/embedded_runtime.hpp"
#include "dorvel/core/io_error.hpp"
#include "dorvel/core/paths.hpp"
#include "dorvel/core/unicode_text.hpp"
#include "dorvel/platform/environment.hpp"

#include <algorithm>

namespace dorvel::cli {

namespace fs = std::filesystem;

namespace {

// "zh-cn" for Chinese, the empty text for English; the spelling is forgiving
// (ZH_CN, " zh-CN ").
Result<bool> init_language_is_chinese(const std::optional<std::string>& lang) {
    std::string text(core::trim_unicode(lang.value_or("")));
    std::replace(text.begin(), text.end(), '_', '-');
    text = core::to_lower_unicode(text);
    if (text.empty()) return false;
    if (text == "zh-cn") return true;
    return Error("Only `--lang zh-cn` is currently supported by `dorvel init`.");
}

Result<Path> init_project_dir(const Path& directory) {
    if (directory.is_absolute()) return directory;
    std::error_code ec;
    Path cwd = fs::current_path(ec);
    if (ec) return Error(core::os_error_text(ec));
    return cwd / directory;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

// Under --force an entry of the template is brought back to the template's
// content without wiping what the user keeps beside it: a directory gets the
// template's files copied over its own (files the template does not hold
// stay), a file is replaced. Only where the kinds differ, or a symbolic link
// stands in the entry's place, is the old entry removed first; the removal
// takes the link itself, never what it points at.
Status force_template_entry(const Path& source, const Path& destination) {
    std::error_code ec;
    const auto destination_status = fs::symlink_status(destination, ec);
    const bool source_is_directory = fs::is_directory(fs::status(source, ec));
    const bool same_kind =
        source_is_directory ? fs::is_directory(destination_status) : fs::is_regular_file(destination_status);
    if (!same_kind) {
        fs::remove_all(destination, ec);
        if (ec) return core::os_error_at_path(ec, destination);
    }
    return core::copy_template_tree(source, destination, false);
}

}  // namespace

Status run_init(InitArgs args) {
    DORVEL_TRY(resources, core::locate_resource_root(platform::Environment::of_process()));
    DORVEL_TRY(chinese, init_language_is_chinese(args.lang));
    if (args.force && args.merge) return Error("Use only one of --force or --merge for `dorvel init`.");
    DORVEL_TRY(project_dir, init_project_dir(args.directory));

    // The existing entries are looked for before anything is created, so a
    // refused init leaves no trace (a missing directory holds no entries).
    const auto entries = core::init_template_entries(chinese);
    const auto existing = core::template_target_paths(entries, project_dir);
    if (!existing.empty() && !args.force && !args.merge) {
        return Error("Target already contains template files: " + joined(existing) +
                     ". Use --force to overwrite them: " + core::display_path(project_dir));
    }
    std::error_code ec;
    fs::create_directories(project_dir, ec);
    if (ec) return core::os_error_at_path(ec, project_dir);

    for (const auto& entry : entries) {
        const Path source = resources.template_dir / entry.source;
        std::error_code source_ec;
        if (!fs::exists(fs::status(source, source_ec))) continue;  // a template without this entry
        const Path destination = project_dir / entry.target;
        if (!core::path_entry_exists(destination)) {
            DORVEL_TRY_STATUS(core::copy_template_tree(source, destination, false));
        } else if (args.force) {
            DORVEL_TRY_STATUS(force_template_entry(source, destination));
        } else if (entry.target == ".agents") {
            DORVEL_TRY_STATUS(core::copy_template_tree(source, destination, true));
        } else {
            print_status("[INFO] Kept existing: " + core::display_path(destination));
        }
    }

    const Path images = project_dir / "images";
    fs::create_directories(images, ec);
    if (ec) return core::os_error_at_path(ec, images);

    if (args.setup) DORVEL_TRY_STATUS(run_init_setup());
    print_status("[OK] Initialized manuscript project: " + core::display_path(project_dir));
    return {};
}

}  // namespace dorvel::cli
