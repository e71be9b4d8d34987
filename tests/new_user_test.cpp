// What a new user meets with a project made by `dorvel init`: a Chinese
// project that builds in Chinese without options, the sample DOCX as
// LibreOffice shows it, an interrupted build, and an installed program.
#include "sandbox.hpp"
#include "stand_in_engine.hpp"
#include "template_project.hpp"

#include "dorvel/pdf/pdf_extract.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <filesystem>
#include <optional>
#include <sstream>

namespace dorvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The visible text of a DOCX's document part.
std::string document_text(const fs::path& path) {
    auto package = docx::read_docx_package(path);
    EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().display());
    if (!package.ok()) return {};
    auto tree = docx::parse_docx_part(*package, "word/document.xml");
    EXPECT_TRUE(tree.ok());
    std::string text;
    if (tree.ok()) docx::collect_text(*tree, text);
    return text;
}

TEST(NewUser, ChineseProjectBuildsInChineseWithoutOptions) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    auto init = box.run({"init", "--lang", "zh-cn", "."});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    auto r = box.run({"build"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string text = document_text(box.dir() / "output/docx/manuscript.docx");
    // Captions and references as the Chinese style writes them, numbered
    // by chapter; a caption and a reference keep the label with its number
    // on the line with a no-break space (the number's non-breaking hyphens
    // read as hyphens).
    for (const char* expected : {"图\u00A03-1 各轮训练损失", "表\u00A02-1 实验设置", "(2-1)", "式\u00A02-2 更新",
                                 "节\u00A02 介绍方法", "表\u00A03-1", "图\u00A03-2\u00A0(a)"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    for (const char* english : {"Figure", "Table", "Equation", "Section"}) {
        EXPECT_EQ(text.find(english), std::string::npos) << english;
    }
}

// A word of a LibreOffice page: its page and box.
struct Word {
    std::size_t page = 0;
    pdf::PdfSpan box;
    float center() const { return box.x + box.width / 2; }
};

// The first word with this text on any page.
std::optional<Word> find_word(const pdf::PdfDocumentText& pdf, std::string_view text, std::size_t from_page = 0) {
    for (std::size_t p = from_page; p < pdf.pages.size(); ++p) {
        for (const auto& line : pdf.pages[p].lines) {
            for (const auto& span : line) {
                if (span.text == text) return Word{p, span};
            }
        }
    }
    return std::nullopt;
}

// The share of dark pixels in a rectangle (points) of a PDF page drawn at
// 72 dpi by poppler's renderer, as a user's viewer draws it.
double ink_share(const fs::path& pdf, std::size_t page, float left, float top, float right, float bottom) {
    const fs::path prefix = pdf.parent_path() / "page";
    const std::string number = std::to_string(page + 1);
    auto drawn = run_program(
        {"pdftoppm", "-r", "72", "-gray", "-f", number, "-l", number, "-singlefile", pdf.string(), prefix.string()},
        pdf.parent_path());
    EXPECT_EQ(drawn.status.code, 0) << drawn.err;
    const std::string image = read_file(prefix.string() + ".pgm");
    // "P5 width height 255\n" then one byte per pixel.
    std::size_t at = 0;
    auto next_number = [&] {
        while (at < image.size() && std::isspace(static_cast<unsigned char>(image[at]))) ++at;
        std::size_t start = at;
        while (at < image.size() && std::isdigit(static_cast<unsigned char>(image[at]))) ++at;
        return std::stoul(image.substr(start, at - start));
    };
    if (!image.starts_with("P5")) return 0;
    at = 2;
    const std::size_t width = next_number(), height = next_number();
    next_number();
    ++at;
    std::size_t dark = 0, all = 0;
    for (std::size_t y = static_cast<std::size_t>(std::max(0.f, top)); y < std::min<std::size_t>(height, bottom); ++y) {
        for (std::size_t x = static_cast<std::size_t>(std::max(0.f, left)); x < std::min<std::size_t>(width, right);
             ++x) {
            ++all;
            if (static_cast<unsigned char>(image[at + y * width + x]) < 200) ++dark;
        }
    }
    return all == 0 ? 0 : static_cast<double>(dark) / static_cast<double>(all);
}

// The sample project's DOCX as LibreOffice shows it: the SVG figure drawn
// from its PNG fallback (rendered once, then taken from the cache), the
// merged head of the results table, and no property element Word refuses.
TEST(NewUser, SampleDocxAsLibreOfficeShowsIt) {
    DORVEL_REQUIRE_ENGINE();
    if (!platform::find_on_path("soffice") || !platform::find_on_path("pdftoppm") ||
        !platform::find_on_path("rsvg-convert")) {
        GTEST_SKIP() << "LibreOffice, poppler's pdftoppm or rsvg-convert is not installed";
    }
    Sandbox box;
    make_project(box);
    const fs::path renders = box.dir() / "renders.log";
    box.write("renderer.sh", "#!/bin/sh\necho \"$1\" >> '" + renders.string() + "'\nexec '" +
                                 (resources_dir() / "bin/dorvel-svg").string() + "' \"$@\"\n");
    fs::permissions(box.dir() / "renderer.sh", fs::perms::owner_all);
    box.set_env("DORVEL_SVG_RENDERER", (box.dir() / "renderer.sh").string());

    auto r = box.run({"build"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Could not convert image"), std::string::npos) << r.err;
    auto again = box.run({"build"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(renders), "render\n") << "the unchanged figure comes from the cache";

    const fs::path document = box.dir() / "output/docx/manuscript.docx";
    auto package = docx::read_docx_package(document);
    ASSERT_TRUE(package.ok());
    EXPECT_THAT(docx::property_child_faults(*package), ::testing::IsEmpty());

    const fs::path profile = box.home().parent_path() / "soffice-profile";
    auto converted = run_program({"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless",
                                  "--convert-to", "pdf", "--outdir", (box.dir() / "pdf").string(), document.string()},
                                 box.dir());
    const fs::path pdf = box.dir() / "pdf/manuscript.pdf";
    ASSERT_TRUE(fs::exists(pdf)) << converted.out << converted.err;
    auto text = pdf::read_pdf_text(pdf);
    ASSERT_TRUE(text.ok()) << text.error().display();

    // The SVG figure: ink above its caption, across the middle of the page.
    auto caption = find_word(*text, "SVG.");
    ASSERT_TRUE(caption);
    EXPECT_GT(ink_share(pdf, caption->page, 150, caption->box.y - 120, 450, caption->box.y - 20), 0.01);

    // The results table: "Train" and "Test" side by side under "Accuracy
    // (%)", and "Method" and "Time (s)" beside them, down in the second
    // header row, since they span both.
    auto accuracy = find_word(*text, "Accuracy", caption->page);
    ASSERT_TRUE(accuracy);
    auto percent = find_word(*text, "(%)", accuracy->page);
    auto train = find_word(*text, "Train", accuracy->page);
    auto test = find_word(*text, "Test", accuracy->page);
    auto method = find_word(*text, "Method", accuracy->page);
    auto time = find_word(*text, "Time", accuracy->page);
    ASSERT_TRUE(percent && train && test && method && time);
    const float heading_center = (accuracy->box.x + percent->box.x + percent->box.width) / 2;
    EXPECT_GT(train->box.y, accuracy->box.y + accuracy->box.height / 2);
    EXPECT_NEAR(test->box.y, train->box.y, 2);
    EXPECT_LT(train->center(), heading_center);
    EXPECT_GT(test->center(), heading_center);
    EXPECT_NEAR((train->center() + test->center()) / 2, heading_center, 15);
    EXPECT_LT(method->box.x + method->box.width, train->box.x);
    EXPECT_GT(time->box.x, test->box.x + test->box.width);
    EXPECT_GT(method->box.y, accuracy->box.y + accuracy->box.height / 2);
    EXPECT_GT(time->box.y, accuracy->box.y + accuracy->box.height / 2);
}

// The benchmark's thesis project generator, beside the checkout (or named
// by MAKE_THESIS).
std::optional<fs::path> thesis_generator() {
    std::vector<fs::path> candidates;
    if (auto named = platform::env_var("MAKE_THESIS")) candidates.emplace_back(*named);
    for (const char* up : {"..", "../.."}) {
        candidates.push_back(fs::path(DORVEL_SOURCE_DIR) / up / "shared/bench/make-thesis.py");
    }
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

// A build of the thesis project killed outright leaves its work folder but
// no engine; the next build removes that folder, and Ctrl-C five seconds
// into it ends it with 130, the previous DOCX untouched and nothing left:
// no work folder, no process.
TEST(NewUser, InterruptedBuildsLeaveNothingBehind) {
    DORVEL_REQUIRE_ENGINE();
    const auto generator = thesis_generator();
    if (!generator || !platform::find_on_path("python3")) {
        GTEST_SKIP()
            << "the thesis project generator (shared/bench/make-thesis.py, or MAKE_THESIS) or python3 is missing";
    }
    Sandbox box;
    make_project(box);
    auto made = run_program({"python3", generator->string(), box.dir().string()}, box.dir());
    ASSERT_TRUE(made.status.success()) << made.err;
    testing::TempDir tmp("dorvel-e2e-tmp-");
    box.set_env("TMPDIR", tmp.path().string());
    const std::string old_docx = "the DOCX of an earlier build";
    box.write("output/docx/manuscript.docx", old_docx);

    // Every process of a run inherits the sandbox's DORVEL_HOME.
    const std::string marker = "DORVEL_HOME=" + box.home().string();
    auto start = [&](platform::Child& child) {
        platform::Command command = box.command({"build"});
        command.out = platform::Stdio::null();
        command.err = platform::Stdio::file(box.dir() / "build.err");
        auto started = platform::Child::spawn(command);
        ASSERT_TRUE(started.ok()) << started.error().display();
        child = std::move(*started);
        // Running once the engine is.
        ASSERT_TRUE(eventually([&] { return processes_with(marker).size() > 1; }, std::chrono::seconds(60)))
            << read_file(box.dir() / "build.err");
    };
    auto work_folders = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp.path())) found.push_back(entry.path());
        return found;
    };

    platform::Child killed;
    start(killed);
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);  // dorvel alone, as the OOM killer does
    auto status = killed.wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, (platform::ExitStatus{platform::ExitStatus::Kind::Signaled, SIGKILL}));
    EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(10)))
        << "the engine outlived the killed build";
    const auto left = work_folders();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_THAT(left.front().filename().string(), ::testing::StartsWith("dorvel-build-"));
    // A process's environment is gone from /proc before its descriptors are
    // closed; the folder is abandoned once nothing holds its owner's lock.
    EXPECT_TRUE(eventually(
        [&] {
            platform::UniqueFd owner(::open((left.front() / ".dorvel-owner").c_str(), O_RDONLY | O_CLOEXEC));
            return owner && ::flock(owner.get(), LOCK_EX | LOCK_NB) == 0;
        },
        std::chrono::seconds(10)))
        << "a process of the killed build still holds its work folder";

    const auto started = std::chrono::steady_clock::now();
    platform::Child interrupted;
    start(interrupted);
    // The next build clears abandoned folders before it makes its own.
    EXPECT_TRUE(eventually([&] { return work_folders() != left; }, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(left.front())) << "the next build removes the killed build's work folder";
    std::this_thread::sleep_until(started + std::chrono::seconds(5));
    ASSERT_FALSE(interrupted.try_wait().value()) << "the build ended before it was interrupted";
    // Ctrl-C at the terminal: to the program's whole process group.
    ASSERT_TRUE(interrupted.send_signal(SIGINT).ok());
    auto ended = interrupted.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(ended.ok() && *ended);
    EXPECT_EQ(**ended, (platform::ExitStatus{platform::ExitStatus::Kind::Exited, 130}))
        << read_file(box.dir() / "build.err");
    EXPECT_EQ(box.read("output/docx/manuscript.docx"), old_docx);
    // The user is told it stopped and what it left.
    EXPECT_THAT(read_file(box.dir() / "build.err"),
                HasSubstr("[INFO] Stopped by Ctrl-C; the previous output is as it was\n"));
    EXPECT_THAT(work_folders(), ::testing::IsEmpty());
    EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }, std::chrono::seconds(10)))
        << "a process of the interrupted build is still running";
}

// `cmake --install` into a prefix, the prefix moved elsewhere, and the
// moved program builds the sample project: its engine packages are found
// beside it, not in the tree it was built from.
TEST(NewUser, MovedInstallationBuildsTheSampleProject) {
    DORVEL_REQUIRE_ENGINE();
    testing::TempDir root("dorvel-e2e-install-");
    auto installed = run_program(
        {DORVEL_CMAKE_COMMAND, "--install", DORVEL_BINARY_DIR, "--prefix", (root.path() / "first").string()},
        root.path());
    ASSERT_TRUE(installed.status.success()) << installed.out << installed.err;
    fs::rename(root.path() / "first", root.path() / "moved");
    const fs::path prefix = root.path() / "moved";
    const fs::path program = prefix / "bin/dorvel";
    ASSERT_TRUE(fs::is_regular_file(program));

    // Every Node program the build starts says where its packages are.
    const fs::path log = root.path() / "node.log";
    const auto node = platform::find_on_path("node");
    ASSERT_TRUE(node);
    testing::write_file(root.path() / "shim/node", "#!/bin/sh\necho \"$DORVEL_WORKER_MODULES\" >> '" + log.string() +
                                                       "'\nexec '" + node->string() + "' \"$@\"\n");
    fs::permissions(root.path() / "shim/node", fs::perms::owner_all);

    Sandbox box;
    box.set_env("PATH", (root.path() / "shim").string() + ":" + platform::env_var("PATH").value_or(""));
    auto init = box.run({"init", "."}, {.program = program});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    auto built = box.run({"build"}, {.program = program});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_TRUE(box.exists("output/docx/manuscript.docx"));
    const std::string used = read_file(log);
    ASSERT_FALSE(used.empty()) << "the build started no Node program";
    std::istringstream lines(used);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(fs::path(line), prefix / "lib/dorvel/node_modules");
    }
}

// A PATH of links to the programs a user's machine has for dorvel, without
// `missing`. Empty when this machine lacks one of them.
std::optional<std::string> path_without(const fs::path& dir, std::string_view missing) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* program : {"node", "dirname", "rsvg-convert", "soffice"}) {
        auto found = platform::find_on_path(program);
        if (!found) return std::nullopt;
        if (program != missing) fs::create_symlink(*found, dir / program);
    }
    return dir.string();
}

std::vector<std::string> error_lines(const std::string& out) {
    std::vector<std::string> errors;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[ERROR] ")) errors.push_back(line);
    }
    return errors;
}

// With one of the programs the README asks for taken off the PATH, doctor
// prints one failed line that names the program, the commands that need it
// and how to get it, and fails.
TEST(NewUser, DoctorNamesTheMissingProgramAndWhoNeedsIt) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    const fs::path bin = box.home().parent_path() / "bin";
    if (!path_without(bin, "")) GTEST_SKIP() << "this machine lacks node, rsvg-convert or soffice";
    struct Row {
        const char* program;
        const char* line;
    } rows[] = {
        {"", nullptr},
        {"node",
         "[ERROR] Node.js: node is not on the PATH: dorvel's Pandoc engine runs on it (build, convert, "
         "build-reply and the HTML service need it). Install Node.js (Debian: apt-get install nodejs)"},
        {"rsvg-convert",
         "[ERROR] SVG rasterizer: rsvg-convert is not on the PATH: build and build-reply need it for "
         "SVG figures, which otherwise come out blank. Install it (Debian: apt-get install "
         "librsvg2-bin)"},
        {"soffice",
         "[ERROR] LibreOffice: soffice is not on the PATH: build-reply needs it to print the manuscript "
         "and read its line numbers (unless --manuscript-line-source names a PDF). Install it (Debian: "
         "apt-get install libreoffice-writer-nogui libreoffice-math-nogui)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        box.set_env("PATH", *path_without(bin, row.program));
        auto r = box.run({"doctor"});
        if (!row.line) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_THAT(error_lines(r.out), ::testing::IsEmpty());
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_THAT(error_lines(r.out), ::testing::ElementsAre(row.line)) << r.out;
        EXPECT_EQ(r.err, "[ERROR] Project diagnostics failed\n");
    }
}

// The one directory of <home>/runtime: the runtime the program installed.
fs::path installed_runtime(const Sandbox& box) {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(box.home() / "runtime")) dirs.push_back(entry.path());
    EXPECT_EQ(dirs.size(), 1u);
    return dirs.empty() ? fs::path() : dirs.front();
}

// A runtime that lost files after it was installed is repaired by doctor
// from the program's own archive, which says so; a runtime that lost a file
// marking it complete stops every build until doctor repairs it.
TEST(NewUser, DoctorRepairsADamagedRuntime) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    make_project(box);
    const fs::path runtime = installed_runtime(box);
    const fs::path worker = runtime / "bin/pandoc-worker/main.js";
    const fs::path filter = runtime / "pandoc/filters/docx/docx_metadata.lua";
    const std::string worker_bytes = read_file(worker), filter_bytes = read_file(filter);
    fs::remove(worker);
    testing::write_file(filter, "-- emptied\n");
    fs::permissions(runtime / "bin/vqd-pandoc-worker",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove);

    auto r = box.run({"doctor"});
    std::string runtime_line;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[OK] dorvel runtime: ") || line.starts_with("[ERROR] dorvel runtime: "))
            runtime_line = line;
    }
    EXPECT_EQ(runtime_line,
              "[OK] dorvel runtime: 3 missing or damaged file(s) (bin/pandoc-worker/main.js, "
              "bin/vqd-pandoc-worker, pandoc/filters/docx/docx_metadata.lua) reinstalled from the "
              "program's own archive: " +
                  runtime.string())
        << r.out;
    EXPECT_EQ(read_file(worker), worker_bytes);
    EXPECT_EQ(read_file(filter), filter_bytes);
    EXPECT_NE(fs::status(runtime / "bin/vqd-pandoc-worker").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_THAT(r.out, HasSubstr("[OK] pandoc --version: pandoc 3.10 [bundled: "));
    EXPECT_THAT(box.run({"doctor"}).out, HasSubstr("[OK] dorvel runtime: " + runtime.string() + "\n"));

    fs::remove(runtime / ".complete");
    auto stopped = box.run({"build"});
    EXPECT_EQ(stopped.exit_code, 1);
    EXPECT_THAT(stopped.err, HasSubstr("Could not install embedded runtime; preserving existing files"));
    auto repaired = box.run({"doctor"});
    EXPECT_THAT(repaired.out, ::testing::StartsWith("[TOOLS] Repaired the installed runtime from the program's own "
                                                    "archive: " +
                                                    runtime.string() + "\n"));
    EXPECT_TRUE(fs::is_regular_file(runtime / ".complete"));
    EXPECT_EQ(box.run({"build"}).exit_code, 0);
}

// Mistakes of a new user's project, each told with the file or line and
// the fix.
TEST(NewUser, MistakesAreToldWithTheirPlaceAndTheFix) {
    DORVEL_REQUIRE_ENGINE();
    Sandbox box;
    box.write("manuscript.md", "---\ntitle: Notes\n---\n\n# Method\n\nAs @fig:nothing shows.\n");
    const std::string style = (box.dir() / "style.yml").string();
    const std::string manuscript = (box.dir() / "manuscript.md").string();

    box.write("style.yml", "docxShowLineNumbrs: false\n");
    auto misspelt = box.run({"build"});
    EXPECT_EQ(misspelt.exit_code, 0) << misspelt.err;
    EXPECT_THAT(misspelt.err, HasSubstr("[WARN] Unknown setting docxShowLineNumbrs in " + style +
                                        " (style.yml): did you mean docxShowLineNumbers?"));
    EXPECT_THAT(misspelt.err, ::testing::Not(HasSubstr("Deprecated flat Pandoc metadata")));
    // The reference to a label nothing carries keeps its mark in the text and
    // is named with its line.
    EXPECT_THAT(misspelt.err, HasSubstr("[WARN] Unresolved cross-reference @fig:nothing in " + manuscript +
                                        ", line 7: no figure, table, equation or section has the label fig:nothing; "
                                        "label one with {#fig:nothing} or correct the reference\n"));
    EXPECT_THAT(document_text(box.dir() / "output/docx/manuscript.docx"), HasSubstr("¿fig:nothing?"));

    box.write("style.yml", "docxShowLineNumbers: 42\n");
    auto wrong_value = box.run({"build"});
    EXPECT_EQ(wrong_value.exit_code, 1);
    EXPECT_EQ(wrong_value.err, "[ERROR] Invalid style settings in " + style +
                                   ": docxShowLineNumbers must be true, false or one of continuous, newPage, "
                                   "newSection, got: 42\n");

    auto command = box.run({"biuld"});
    EXPECT_EQ(command.exit_code, 2);
    EXPECT_THAT(command.err, HasSubstr("tip: a similar subcommand exists: 'build'"));
}

// An output folder that cannot take the result fails the build before the
// engine is started.
TEST(NewUser, UnwritableOutputFailsBeforeTheEngine) {
    Sandbox box;
    StandInEngine engine(box);
    box.write("manuscript.md", "# Title\n");
    box.write("output", "a file where the output folder goes\n");
    auto r = box.run({"build"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "[ERROR] Cannot write the output file " + (box.dir() / "output/docx/manuscript.docx").string() +
                         ": " + (box.dir() / "output").string() +
                         " is not a folder; choose another place with --output-file (-o)\n");
    EXPECT_THAT(engine.last_call().args, ::testing::IsEmpty());

    // A folder its user may not write, where permissions hold for this user.
    fs::remove(box.dir() / "output");
    fs::create_directories(box.dir() / "locked");
    fs::permissions(box.dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto locked = box.run({"build", "-o", "locked/paper.docx"});
    fs::permissions(box.dir() / "locked", fs::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_EQ(locked.exit_code, 1);
        EXPECT_THAT(locked.err, HasSubstr("the folder " + (box.dir() / "locked").string() +
                                          " cannot be written (Permission denied)"));
        EXPECT_THAT(engine.last_call().args, ::testing::IsEmpty());
    }
}

// A BibTeX file of the template holds "@" only where an entry begins: BibTeX
// reads an "@" anywhere else, comments included, as the start of an entry.
TEST(NewUser, TemplateBibliographiesHoldNoStrayEntryMarks) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(resources_dir() / "template")) {
        if (entry.path().extension() != ".bib") continue;
        ++files;
        std::istringstream in(read_file(entry.path()));
        std::size_t number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            const auto at = line.find('@');
            if (at == std::string::npos) continue;
            EXPECT_TRUE(at == 0 && line.find('{') != std::string::npos && line.find('@', 1) == std::string::npos)
                << entry.path() << ":" << number << ": " << line;
        }
    }
    EXPECT_GE(files, 1u);
}

}  // namespace
}  // namespace dorvel::e2e
