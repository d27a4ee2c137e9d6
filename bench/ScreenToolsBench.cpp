// Screen capture of a 1920×1080 display to PNG against ImageMagick's
// `import -window root`, and text recognition of a rendered page against the
// `tesseract` command. Runs its own Xvfb with a busy root window.
#include "desktop/ScreenCaptureTool.h"
#include "desktop/ScreenImageTools.h"

#include <benchmark/benchmark.h>
#include <vips/vips.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace tarq;

std::string g_folder;

int run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Xvfb at 1920×1080 with coloured bands and blocks on the root, so the PNG
// encoder has something to do.
struct Display {
    pid_t server = 0;
    Display() {
        // Other programs start servers too: a number taken between Xvfb's
        // choice and its listening socket means starting again.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (start())
                return;
        }
        std::abort();
    }
    bool start() {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string xvfb = "/usr/bin/Xvfb";
        std::vector<std::string> words{xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                       "1920x1080x24", "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&server, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char number[16] = {};
        const auto n = failed ? 0 : read(fds[0], number, sizeof number - 1);
        close(fds[0]);
        if (n > 0) {
            const std::string name = ":" + std::string(number, std::strlen(number) - (number[n - 1] == '\n'));
            xcb_connection_t* probe = xcb_connect(name.c_str(), nullptr);
            const bool reachable = !xcb_connection_has_error(probe);
            xcb_disconnect(probe);
            if (reachable) {
                setenv("DISPLAY", name.c_str(), 1);
                unsetenv("WAYLAND_DISPLAY");
                paint();
                return true;
            }
        }
        if (!failed) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        return false;
    }
    ~Display() {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    static void paint() {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, screen->root, 0, nullptr);
        for (int i = 0; i < 400; ++i) {
            const std::uint32_t colour = (i * 2654435761u) & 0xffffff;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t rect{static_cast<std::int16_t>((i * 97) % 1900),
                                       static_cast<std::int16_t>((i * 53) % 1060),
                                       static_cast<std::uint16_t>(20 + (i * 31) % 300),
                                       static_cast<std::uint16_t>(10 + (i * 17) % 120)};
            xcb_poly_fill_rectangle(c, screen->root, gc, 1, &rect);
        }
        xcb_flush(c);
        xcb_get_input_focus_reply_t* sync = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        std::free(sync);
        xcb_disconnect(c);
    }
};

ToolExecutionContext context() {
    ToolExecutionContext context;
    context.workingDirectory = g_folder;
    context.artifactsDirectory = g_folder;
    context.timeoutSeconds = 60;
    return context;
}

void BM_CaptureToolDisplay(benchmark::State& state) {
    desktop::ScreenCaptureTool tool;
    const auto ctx = context();
    const ToolInput input{JSONValue::object({{"scope", "display"}, {"path", "ours.png"}, {"overwrite", true}}),
                          false, {}};
    for (auto _ : state) {
        try {
            const auto result = tool.execute(input, ctx);
            if (result.status != ToolStatus::succeeded)
                state.SkipWithError(result.summary.c_str());
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
}
BENCHMARK(BM_CaptureToolDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_ImportWindowRoot(benchmark::State& state) {
    const std::string path = g_folder + "/import.png";
    for (auto _ : state) {
        if (run({"import", "-window", "root", path}) != 0)
            state.SkipWithError("import failed");
    }
}
BENCHMARK(BM_ImportWindowRoot)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

std::string renderPage() {
    const std::string path = g_folder + "/page.png";
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Line " + std::to_string(i) +
                ": The quick brown fox jumps over the lazy dog while the agent reads the screen.\n";
    VipsImage *ink = nullptr, *inverted = nullptr, *page = nullptr;
    vips_text(&ink, text.c_str(), "dpi", 150, "font", "DejaVu Sans 11", nullptr);
    vips_invert(ink, &inverted, nullptr);
    vips_embed(inverted, &page, 60, 60, vips_image_get_width(inverted) + 120,
               vips_image_get_height(inverted) + 120, "extend", VIPS_EXTEND_WHITE, nullptr);
    vips_pngsave(page, path.c_str(), nullptr);
    g_object_unref(ink);
    g_object_unref(inverted);
    g_object_unref(page);
    return path;
}

void BM_OCRTool(benchmark::State& state) {
    const std::string page = renderPage();
    desktop::ScreenOCRTool tool;
    const auto ctx = context();
    const ToolInput input{JSONValue::object({{"path", page}, {"fast", state.range(0) == 1}}), false, {}};
    for (auto _ : state) {
        const auto result = tool.execute(input, ctx);
        if (*result.output.find("blockCount")->intValue() < 25)
            state.SkipWithError("too few lines");
    }
}
BENCHMARK(BM_OCRTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_TesseractCLI(benchmark::State& state) {
    const std::string page = renderPage();
    for (auto _ : state) {
        if (run({"tesseract", page, g_folder + "/cli", "-l", "eng"}) != 0)
            state.SkipWithError("tesseract failed");
    }
}
BENCHMARK(BM_TesseractCLI)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/tarq-screen-bench-XXXXXX";
    g_folder = mkdtemp(folder);
    VIPS_INIT(argv[0]);
    Display display;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_folder);
    return 0;
}
