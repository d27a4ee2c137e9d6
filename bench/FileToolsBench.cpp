// The file tools against the programs people reach for: "filesystem.search"
// over a generated tree of 20,000 text files against `grep -r` on the same
// tree, and "filesystem.checksum" of a 1 GiB file against `sha256sum`. Both
// sides read from the page cache after the first iteration. The aim is to stay
// within twice the time of each program.
#include "tools/files/FilesystemInspectTools.h"
#include "tools/files/FilesystemListingTools.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tarq;
using namespace tarq::tools;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100; // 20,000 files
constexpr std::size_t kBigFileBytes = std::size_t{1} << 30;

// A folder under the temporary folder, made once per process and removed at exit.
const std::string& benchFolder() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tarq-files-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::atexit([] { fs::remove_all(benchFolder()); });
        return pattern;
    }();
    return folder;
}

// 20,000 files of about 2 KB of prose; one file in 200 holds the word "zanzibar".
const std::string& textTree() {
    static const std::string root = [] {
        const auto path = benchFolder() + "/tree";
        std::mt19937 random(7);
        const std::vector<std::string> words = {"the", "report", "draft", "quarter", "numbers",
                                                "meeting", "budget", "plan", "review", "notes"};
        for (int folder = 0; folder < kFolders; ++folder) {
            const auto dir = fmt::format("{}/d{:03}", path, folder);
            fs::create_directories(dir);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                std::string text;
                while (text.size() < 2048) {
                    for (int word = 0; word < 12; ++word)
                        text += words[random() % words.size()] + " ";
                    text += "\n";
                }
                if ((folder * kFilesPerFolder + file) % 200 == 0)
                    text += "a trip to zanzibar\n";
                std::ofstream(fmt::format("{}/f{:03}.txt", dir, file)) << text;
            }
        }
        return path;
    }();
    return root;
}

const std::string& bigFile() {
    static const std::string path = [] {
        const auto file = benchFolder() + "/big.bin";
        std::ofstream out(file, std::ios::binary);
        std::string chunk(1 << 20, '\0');
        std::mt19937_64 random(11);
        for (std::size_t written = 0; written < kBigFileBytes; written += chunk.size()) {
            for (std::size_t at = 0; at + 8 <= chunk.size(); at += 8) {
                const auto value = random();
                std::memcpy(chunk.data() + at, &value, 8);
            }
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        return file;
    }();
    return path;
}

// Runs a program with its standard output sent to /dev/null; its exit status.
int runQuietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolExecutionContext context() {
    ToolExecutionContext made;
    made.workingDirectory = benchFolder();
    made.artifactsDirectory = benchFolder() + "/artifacts";
    made.timeoutSeconds = 600;
    return made;
}

void searchTree(benchmark::State& state, bool caseSensitive) {
    const FilesystemSearchTool tool;
    const ToolInput input{JSONValue::object({{"path", textTree()},
                                             {"content", "zanzibar"},
                                             {"caseSensitive", caseSensitive},
                                             {"maxResults", 2000}})};
    const auto callContext = context();
    for (auto _ : state) {
        const auto result = tool.execute(input, callContext);
        if (result.output.find("count")->intValue() != 100)
            state.SkipWithError("unexpected match count");
        benchmark::DoNotOptimize(result);
    }
}

void searchToolCaseSensitive(benchmark::State& state) { searchTree(state, true); }
BENCHMARK(searchToolCaseSensitive)->Unit(benchmark::kMillisecond)->UseRealTime();

void grepRecursive(benchmark::State& state) {
    const auto& root = textTree();
    for (auto _ : state)
        if (runQuietly({"grep", "-r", "zanzibar", root}) != 0)
            state.SkipWithError("grep failed");
}
BENCHMARK(grepRecursive)->Unit(benchmark::kMillisecond)->UseRealTime();

void searchToolCaseInsensitive(benchmark::State& state) { searchTree(state, false); }
BENCHMARK(searchToolCaseInsensitive)->Unit(benchmark::kMillisecond)->UseRealTime();

void grepRecursiveIgnoringCase(benchmark::State& state) {
    const auto& root = textTree();
    for (auto _ : state)
        if (runQuietly({"grep", "-r", "-i", "zanzibar", root}) != 0)
            state.SkipWithError("grep failed");
}
BENCHMARK(grepRecursiveIgnoringCase)->Unit(benchmark::kMillisecond)->UseRealTime();

void checksumTool(benchmark::State& state) {
    const FilesystemChecksumTool tool;
    const ToolInput input{JSONValue::object({{"path", bigFile()}})};
    const auto callContext = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(tool.execute(input, callContext));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileBytes));
}
BENCHMARK(checksumTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void sha256sumProgram(benchmark::State& state) {
    const auto& file = bigFile();
    for (auto _ : state)
        if (runQuietly({"sha256sum", file}) != 0)
            state.SkipWithError("sha256sum failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileBytes));
}
BENCHMARK(sha256sumProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
