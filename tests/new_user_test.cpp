// What a new user meets with a project made by `dorvel init`: a Chinese
// project that builds in Chinese without options, the sample DOCX as
// LibreOffice shows it, an interrupted build, and an installed program.
#include "sandbox.hpp"
#include "template_project.hpp"

#include "dorvel/pdf/pdf_extract.hpp"
#include "dorvel/docx/package.hpp"
#include "dorvel/docx/passes.hpp"
#include "dorvel/docx/xml_node.hpp"
#include "dorvel/platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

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
    // by chapter; a reference keeps its number on the line with a no-break
    // space.
    for (const char* expected : {"图 3-1 各轮训练损失", "表 2-1 实验设置", "(2-1)", "式\u00A02-2 更新",
                                 "节\u00A02 介绍方法", "表\u00A03-1"}) {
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
    auto drawn = run_program({"pdftoppm", "-r", "72", "-gray", "-f", number, "-l", number, "-singlefile",
                              pdf.string(), prefix.string()}, pdf.parent_path());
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
        for (std::size_t x = static_cast<std::size_t>(std::max(0.f, left)); x < std::min<std::size_t>(width, right); ++x) {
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
        GTEST_SKIP() << "the thesis project generator (shared/bench/make-thesis.py, or MAKE_THESIS) or python3 is missing";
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

    const auto started = std::chrono::steady_clock::now();
    platform::Child interrupted;
    start(interrupted);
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
    auto installed = run_program({DORVEL_CMAKE_COMMAND, "--install", DORVEL_BINARY_DIR, "--prefix",
                                  (root.path() / "first").string()},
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

}  // namespace
}  // namespace dorvel::e2e
