// The Skills screen's model over 50 installed skills of 20 files each: a
// reload (which verifies every package) beside hashing the same files with
// core's SHA256; and the catalogue search typed key by key over every
// registered tool beside a QSortFilterProxyModel with a case-insensitive
// fixed-string filter over the same texts.

#include "features/skills/SkillsModel.h"

#include "services/TARQServices.h"
#include "skills/SkillPackage.h"
#include "skills/SkillStore.h"
#include "tools/ToolRegistry.h"

#include "platform/InMemorySignal.h"

#include "core/SHA256.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSortFilterProxyModel>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarq;
using namespace tarq::features::skills;

// A container in a fresh data folder with 50 installed skills of 20 files each.
struct Installed {
    std::filesystem::path folder;
    std::shared_ptr<services::TARQServices> services;
    Installed() {
        folder = std::filesystem::temp_directory_path() / fmt::format("tarq-skills-bench-{}", ::getpid());
        services::ServiceOptions options;
        options.keychainService = "tarq-bench";
        options.changeSignal = std::make_shared<platform::InMemorySignal>();
        services = services::TARQServices::bootstrap(services::TARQPaths{folder / "data"}, options);
        const std::string filler(4096, 'x');
        for (int i = 0; i < 50; ++i) {
            tarq::skills::SkillManifest manifest;
            manifest.id = fmt::format("skill.bench{}", i);
            manifest.name = fmt::format("Bench {}", i);
            manifest.version = "1.0.0";
            manifest.summary = fmt::format("Benchmark skill number {} that answers ok", i);
            manifest.runtime = "bash";
            manifest.entry = "main.sh";
            manifest.inputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
            manifest.outputSchema = JSONSchema(JSONValue::object({{"type", "object"}}));
            tarq::skills::SkillTestCase check;
            check.name = "prints ok";
            check.expectOutput = {{"ok", JSONValue(true)}};
            manifest.tests = {check};
            std::map<std::string, std::string> sources{{"main.sh", "echo '{\"ok\":true}'\n"}};
            for (int file = 1; file < 20; ++file)
                sources.emplace(fmt::format("data/part{:02}.txt", file), filler + std::to_string(file));
            services->skills().install(services->skills().propose(manifest, sources, "user").id);
        }
        services->refreshSkillTools();
    }
    ~Installed() {
        services.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Installed& installed() {
    static Installed shared;
    return shared;
}

void reload(SkillsModel& model) {
    QEventLoop loop;
    model.reload([&loop] { loop.quit(); });
    loop.exec();
}

void BM_ReloadFiftySkills(benchmark::State& state) {
    SkillsModel model(*installed().services);
    reload(model);
    for (auto _ : state)
        reload(model);
}
BENCHMARK(BM_ReloadFiftySkills)->Unit(benchmark::kMillisecond);

void BM_HashTheSameFiles(benchmark::State& state) {
    std::vector<std::filesystem::path> files;
    const auto root = installed().services->skills().root() / "installed";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    for (auto _ : state) {
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            benchmark::DoNotOptimize(SHA256::hex(bytes.str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}
BENCHMARK(BM_HashTheSameFiles)->Unit(benchmark::kMillisecond);

const std::string kTyped = "filesystem.read";

void BM_CatalogSearchKeyByKey(benchmark::State& state) {
    SkillsModel model(*installed().services);
    reload(model);
    for (auto _ : state)
        for (std::size_t length = 1; length <= kTyped.size(); ++length)
            benchmark::DoNotOptimize(model.catalog(kTyped.substr(0, length)));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTyped.size()));
    state.counters["tools"] = static_cast<double>(model.manifests().size());
}
BENCHMARK(BM_CatalogSearchKeyByKey)->Unit(benchmark::kMicrosecond);

void BM_ProxyFilterKeyByKey(benchmark::State& state) {
    QStringList rows;
    for (const ToolManifest& manifest : installed().services->registry().manifests())
        rows << QString::fromStdString(manifest.identifier + " " + manifest.name + " " + manifest.summary);
    QStringListModel source(rows);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&source);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    const QString typed = QString::fromStdString(kTyped);
    for (auto _ : state)
        for (qsizetype length = 1; length <= typed.size(); ++length) {
            proxy.setFilterFixedString(typed.left(length));
            benchmark::DoNotOptimize(proxy.rowCount());
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(typed.size()));
}
BENCHMARK(BM_ProxyFilterKeyByKey)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
