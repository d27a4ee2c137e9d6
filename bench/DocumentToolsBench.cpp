// The document tools against the programs people reach for: "documents.
// renderPDF" of a 50-page report against LibreOffice's headless conversion of
// the same content as HTML (skipped where LibreOffice is not installed), and
// "documents.imageConvert" of 100 photos to 256-pixel thumbnails against
// vipsthumbnail on the same files. Aims: rendering faster than LibreOffice,
// thumbnails within twice vipsthumbnail's time.
#include "tools/documents/DocumentImageTools.h"
#include "tools/documents/DocumentRenderPDFTool.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <vips/vips.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarq;
using namespace tarq::tools;

constexpr int kPhotos = 100;

const std::string& benchFolder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tarq-docs-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { fs::remove_all(benchFolder()); });
        return pattern;
    }();
    return folder;
}

// Runs a program with its output discarded; its exit status.
int runQuietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// About 50 letter pages (75 sections): sections of headings, paragraphs, lists, a table
// and a code block.
const std::string& reportMarkup() {
    static const std::string markup = [] {
        std::string text;
        for (int section = 1; section <= 75; ++section) {
            text += fmt::format("## Section {}\n\n", section);
            for (int paragraph = 0; paragraph < 5; ++paragraph)
                text += "Revenue in this region grew **steadily** over the quarter, while costs "
                        "held *flat*; the `forecast` model expects the same trend to continue "
                        "through the next two quarters, with some risk from supply delays.\n\n";
            text += "- First finding\n- Second finding\n- Third finding\n\n";
            text += "| Region | Q1 | Q2 | Q3 |\n|---|---|---|---|\n";
            for (int row = 0; row < 8; ++row)
                text += fmt::format("| Region {} | {} | {} | {} |\n", row, 100 + row, 200 + row,
                                    300 + row);
            text += "\n```\ntotal = sum(revenue) - sum(costs)\n```\n\n";
        }
        return text;
    }();
    return markup;
}

// The same content as HTML, for the office suite.
std::string reportHTML() {
    std::string html = "<html><body>";
    for (int section = 1; section <= 75; ++section) {
        html += fmt::format("<h2>Section {}</h2>", section);
        for (int paragraph = 0; paragraph < 5; ++paragraph)
            html += "<p>Revenue in this region grew <b>steadily</b> over the quarter, while costs "
                    "held <i>flat</i>; the <code>forecast</code> model expects the same trend to "
                    "continue through the next two quarters, with some risk from supply "
                    "delays.</p>";
        html += "<ul><li>First finding</li><li>Second finding</li><li>Third finding</li></ul>";
        html += "<table border=1><tr><th>Region</th><th>Q1</th><th>Q2</th><th>Q3</th></tr>";
        for (int row = 0; row < 8; ++row)
            html += fmt::format("<tr><td>Region {}</td><td>{}</td><td>{}</td><td>{}</td></tr>", row,
                                100 + row, 200 + row, 300 + row);
        html += "</table><pre>total = sum(revenue) - sum(costs)</pre>";
    }
    return html + "</body></html>";
}

ToolExecutionContext context() {
    ToolExecutionContext context;
    context.workingDirectory = benchFolder();
    context.artifactsDirectory = benchFolder() + "/artifacts";
    context.timeoutSeconds = 600;
    return context;
}

void BM_RenderReport(benchmark::State& state) {
    const DocumentsRenderPDFTool tool;
    const auto call = context();
    const ToolInput input{JSONValue::object({{"destination", benchFolder() + "/report.pdf"},
                                             {"content", reportMarkup()},
                                             {"title", "Quarterly report"},
                                             {"overwrite", true}})};
    std::int64_t pages = 0;
    for (auto _ : state) {
        const auto result = tool.execute(input, call);
        pages = result.output.find("pages")->intValue().value_or(0);
        fs::remove_all(benchFolder() + "/artifacts");
    }
    state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_RenderReport)->Unit(benchmark::kMillisecond);

void BM_LibreOfficeConvert(benchmark::State& state) {
    if (runQuietly({"soffice", "--version"}) != 0) {
        state.SkipWithError("LibreOffice (soffice) is not installed");
        return;
    }
    const auto html = benchFolder() + "/report.html";
    std::ofstream(html) << reportHTML();
    for (auto _ : state)
        runQuietly({"soffice", "--headless", "--convert-to", "pdf", "--outdir",
                    benchFolder() + "/office", html});
}
BENCHMARK(BM_LibreOfficeConvert)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100 photo-sized JPEGs of 1600 × 1200 noise, made once.
const std::vector<std::string>& photos() {
    static const std::vector<std::string> paths = [] {
        VIPS_INIT("tarq-bench");
        std::vector<std::string> made;
        const auto folder = benchFolder() + "/photos";
        fs::create_directories(folder);
        VipsImage* noise = nullptr;
        VipsImage* bytes = nullptr;
        VipsImage* colour = nullptr;
        vips_gaussnoise(&noise, 1600, 1200, "mean", 128.0, "sigma", 40.0, nullptr);
        vips_cast_uchar(noise, &bytes, nullptr);
        VipsImage* bands[3] = {bytes, bytes, bytes};
        vips_bandjoin(bands, &colour, 3, nullptr);
        for (int index = 0; index < kPhotos; ++index) {
            made.push_back(fmt::format("{}/photo{:03}.jpg", folder, index));
            vips_jpegsave(colour, made.back().c_str(), "Q", 85, nullptr);
        }
        for (auto* image : {noise, bytes, colour})
            g_object_unref(image);
        return made;
    }();
    return paths;
}

void BM_ConvertThumbnails(benchmark::State& state) {
    const DocumentsImageConvertTool tool;
    const auto call = context();
    JSONValue::Array sources;
    for (const auto& path : photos())
        sources.emplace_back(path);
    const ToolInput input{JSONValue::object({{"paths", JSONValue(sources)},
                                             {"destination", benchFolder() + "/thumbs"},
                                             {"format", "jpeg"},
                                             {"maxDimension", 256},
                                             {"overwrite", true}})};
    for (auto _ : state) {
        tool.execute(input, call);
        fs::remove_all(benchFolder() + "/artifacts");
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_ConvertThumbnails)->Unit(benchmark::kMillisecond);

void BM_VipsThumbnail(benchmark::State& state) {
    const auto out = benchFolder() + "/vips-thumbs";
    fs::create_directories(out);
    std::vector<std::string> arguments{"vipsthumbnail", "-s", "256", "-o", out + "/%s.jpg[Q=85]"};
    for (const auto& path : photos())
        arguments.push_back(path);
    for (auto _ : state)
        if (runQuietly(arguments) != 0)
            state.SkipWithError("vipsthumbnail failed");
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
