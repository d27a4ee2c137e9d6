// The storage pane's audit card: StorageModel::reloadAudit (the entry count
// and the 200 newest entries, read on a worker and handed to the main thread)
// over audit logs of 1,000 and 100,000 chained entries, beside a raw
// backwards read of the file's last 200 lines, decoded. The aim: within 2x of
// the raw read, and the same time at both sizes.

#include "features/settings/StorageModel.h"

#include "security/AuditLog.h"

#include "core/AuditEntry.h"
#include "core/Coding.h"
#include "core/UUID.h"

#include "BootedServices.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tarq;
using tarq::features::settings::StorageModel;

constexpr std::int64_t kTail = StorageModel::kAuditTail;

// Writes `count` chained lines as the audit log writes them, without a sync
// for each (the file's contents are what matter here, not how they came).
void writeAuditLog(const std::filesystem::path& file, int count) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::string prev(security::AuditLog::genesisHash);
    const Date start = Date::now().addingSeconds(-count);
    for (int i = 0; i < count; ++i) {
        AuditEntry entry;
        entry.id = randomUUIDString();
        entry.timestamp = start.addingSeconds(i);
        entry.kind = AuditEntry::Kind::toolExecuted;
        entry.runID = randomUUIDString();
        entry.toolID = "filesystem.read";
        entry.tier = ApprovalTier::readOnly;
        entry.detail = fmt::format("Read /home/user/Documents/project-{}/notes.md", i);
        entry.data = JSONValue::object({{"bytes", JSONValue(i * 17)},
                                        {"path", JSONValue(fmt::format("/home/user/Documents/project-{}", i))}});
        const std::string body = encode(entry, DateForm::unixMilliseconds).serialized();
        std::string hash = security::AuditLog::hash(prev, body);
        out << R"({"hash":")" << hash << R"(","prev":")" << prev << R"(","entry":)" << body << "}\n";
        prev = std::move(hash);
    }
}

// A container over a data folder whose audit log holds `count` entries.
struct Logged {
    bench::BootedServices booted;
    explicit Logged(int count)
        : booted(fmt::format("audit-bench-{}", count),
                 [count](const services::TARQPaths& paths) { writeAuditLog(paths.auditLog(), count); }) {}
};

std::map<int, std::unique_ptr<Logged>> g_logged;

Logged& logged(int count) {
    // The model hands its results to the main thread's event loop.
    static int argc = 1;
    static char name[] = "AuditTailBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    auto& slot = g_logged[count];
    if (!slot)
        slot = std::make_unique<Logged>(count);
    return *slot;
}

void BM_ReloadAudit(benchmark::State& state) {
    auto& shared = logged(static_cast<int>(state.range(0)));
    StorageModel model(*shared.booted.services);
    for (auto _ : state) {
        QEventLoop loop;
        model.reloadAudit([&loop] { loop.quit(); });
        loop.exec();
    }
    if (model.auditEntries().size() != kTail)
        state.SkipWithError("the newest entries did not load");
    state.counters["entries"] = static_cast<double>(model.auditCount().value_or(0));
}
BENCHMARK(BM_ReloadAudit)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Reads 64 KiB blocks from the end until the last kTail lines are in hand,
// then decodes them.
std::vector<AuditEntry> readTailBackwards(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    off_t end = ::lseek(fd, 0, SEEK_END);
    std::string tail;
    std::int64_t newlines = 0;
    constexpr off_t kBlock = 1 << 16;
    while (end > 0 && newlines <= kTail) {
        const off_t start = std::max<off_t>(0, end - kBlock);
        std::string block(static_cast<std::size_t>(end - start), '\0');
        if (::pread(fd, block.data(), block.size(), start) != static_cast<ssize_t>(block.size()))
            break;
        newlines += std::count(block.begin(), block.end(), '\n');
        tail.insert(0, block);
        end = start;
    }
    ::close(fd);
    std::vector<std::string_view> lines;
    std::string_view rest(tail);
    if (!rest.empty() && rest.back() == '\n')
        rest.remove_suffix(1);
    while (!rest.empty() && static_cast<std::int64_t>(lines.size()) < kTail) {
        const auto cut = rest.rfind('\n');
        lines.push_back(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    }
    std::vector<AuditEntry> entries;
    entries.reserve(lines.size());
    for (const auto line : lines) {
        if (const auto parsed = security::AuditLog::parse(line))
            entries.push_back(decode<AuditEntry>(JSONValue::parse(parsed->body), DateForm::unixMilliseconds));
    }
    return entries;
}

void BM_RawBackwardsTail(benchmark::State& state) {
    auto& shared = logged(static_cast<int>(state.range(0)));
    const auto file = services::TARQPaths{shared.booted.folder / "data"}.auditLog();
    std::size_t read = 0;
    for (auto _ : state) {
        auto entries = readTailBackwards(file);
        read = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    if (read != kTail)
        state.SkipWithError("the raw read did not find the newest entries");
}
BENCHMARK(BM_RawBackwardsTail)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tarq::bench::runBenchmarks(argc, argv, [] { g_logged.clear(); });
}
