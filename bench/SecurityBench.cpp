// The security services on their hot paths: appending audit entries, against
// the raw cost of writing and flushing the same bytes to the same disk, and
// policy decisions over stores of 10, 1,000 and 10,000 grants.
//
// Files go to $TARQ_BENCH_DIR when set, else the system's temporary folder;
// point it at the disk the data folder lives on to compare like with like.

#include "security/AuditLog.h"
#include "security/InMemoryGrantStore.h"
#include "security/PolicyEngine.h"

#include "core/Coding.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarq;

// A fresh folder for one benchmark's file, removed afterwards.
class BenchFolder {
public:
    BenchFolder() {
        const char* base = std::getenv("TARQ_BENCH_DIR");
        std::string pattern =
            (std::filesystem::path(base && *base ? base : std::filesystem::temp_directory_path()) /
             "tarq-bench-XXXXXX")
                .string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a bench folder");
        m_path = pattern;
    }
    ~BenchFolder() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A typical entry: the executor's record of a finished tool call.
AuditEntry toolEntry(std::int64_t number) {
    return {
        .id = "6F1C2A9E-4B1D-4C8E-9A0B-7E3D5C1F2A4B",
        .timestamp = Date::fromUnixMilliseconds(1714564800000.0 + double(number)),
        .kind = AuditEntry::Kind::toolExecuted,
        .runID = "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF",
        .toolID = "files.write",
        .tier = ApprovalTier::reversibleWrite,
        .detail = fmt::format(
            "files.write finished in 12 ms: wrote /home/user/projects/report-{}.md", number),
        .data = JSONValue::object({{"callID", "C0FFEE00-1234-4567-89AB-CDEF01234567"},
                                   {"status", "succeeded"},
                                   {"bytes", 4096},
                                   {"durationMs", 12}}),
    };
}

void BM_AuditAppend(benchmark::State& state) {
    BenchFolder folder;
    security::AuditLog log(folder.path() / "audit.jsonl");
    std::int64_t number = 0;
    for (auto _ : state)
        log.append(toolEntry(++number));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuditAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What any durable append costs: the same line's bytes, written and flushed.
void BM_RawWriteFsync(benchmark::State& state) {
    BenchFolder folder;
    const std::string body = encode(toolEntry(1), DateForm::unixMilliseconds).serialized();
    const std::string line = fmt::format(R"({{"hash":"{}","prev":"{}","entry":{}}})",
                                         std::string(64, 'a'), std::string(64, 'b'), body) +
                             "\n";
    const int fd = ::open((folder.path() / "raw.jsonl").c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    for (auto _ : state) {
        if (::write(fd, line.data(), line.size()) != ssize_t(line.size()))
            state.SkipWithError("write failed");
        ::fsync(fd);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWriteFsync)->Unit(benchmark::kMicrosecond)->UseRealTime();

// `count` grants of the kinds a long-used installation gathers: folders,
// hosts and programs, standing and per run, a few revoked or expired. The one
// grant that serves the benchmark's file capability is listed last.
std::vector<PermissionGrant> makeGrants(std::int64_t count) {
    const Date created = Date::fromReferenceSeconds(700000000);
    std::vector<PermissionGrant> grants;
    for (std::int64_t index = 0; index + 1 < count; ++index) {
        Capability capability;
        switch (index % 3) {
        case 0:
            capability = Capability::FileWrite{fmt::format("/home/user/projects/p{}", index)};
            break;
        case 1:
            capability = Capability::Network{fmt::format("api{}.example.com", index)};
            break;
        default:
            capability = Capability::ProcessExec{fmt::format("/usr/bin/tool{}", index)};
            break;
        }
        PermissionGrant grant{
            .id = fmt::format("grant-{}", index),
            .capability = std::move(capability),
            .scope = index % 2 ? GrantScope(GrantScope::Run{fmt::format("run-{}", index)})
                               : GrantScope(GrantScope::Persistent{}),
            .maxTier = ApprovalTier::consequential,
            .createdAt = created,
            .source = "user",
        };
        if (index % 10 == 0)
            grant.revokedAt = created;
        if (index % 10 == 1)
            grant.expiresAt = created;
        grants.push_back(std::move(grant));
    }
    grants.push_back({
        .id = "serving",
        .capability = Capability::FileWrite{"/home/user/reports"},
        .scope = GrantScope::Persistent{},
        .maxTier = ApprovalTier::consequential,
        .createdAt = created,
        .source = "user",
    });
    return grants;
}

// One allowed call and one that needs approval (an uncovered host), as the
// executor asks for them.
void BM_PolicyDecision(benchmark::State& state) {
    security::InMemoryGrantStore store(makeGrants(state.range(0)));
    security::PolicyEngine engine(store);
    const AccessRequest allowed{
        .runID = "run-7",
        .callID = "call-1",
        .toolID = "files.write",
        .capabilities = {Capability::FileWrite{"/home/user/reports/q2.md"}},
        .tier = ApprovalTier::reversibleWrite,
        .sideEffect = SideEffect::write,
    };
    AccessRequest asking = allowed;
    asking.capabilities.push_back(Capability::Network{"unknown.example.org"});
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.evaluate(allowed));
        benchmark::DoNotOptimize(engine.evaluate(asking));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PolicyDecision)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
