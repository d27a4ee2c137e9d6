// Redaction of tool output: a few megabytes of logs, JSON, shell listings and
// source code, with about 50 registered secrets, as the tool executor sees it.

#include "core/JSONValue.h"
#include "core/Redactor.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string randomToken(std::mt19937& random, std::size_t length) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string token;
    for (std::size_t i = 0; i < length; ++i) {
        token +=
            alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    return token;
}

std::vector<std::string> makeSecrets(std::size_t count) {
    std::mt19937 random(42);
    std::vector<std::string> secrets;
    for (std::size_t i = 0; i < count; ++i) {
        secrets.push_back(
            randomToken(random, std::uniform_int_distribution<std::size_t>(12, 64)(random)));
    }
    return secrets;
}

// Mixed tool output of about `bytes` bytes; one line in a thousand carries a
// registered secret or a credential-shaped text.
std::string makeToolOutput(std::size_t bytes, const std::vector<std::string>& secrets) {
    std::mt19937 random(7);
    std::string out;
    for (std::size_t line = 0; out.size() < bytes; ++line) {
        switch (line % 6) {
        case 0:
            out += fmt::format(
                "2024-05-01T12:{:02}:{:02}Z INFO  worker[{}] processed task-{} in {} ms "
                "(queue=ingest, retries=0)\n",
                line % 60, line % 59, line % 16, line, line % 977);
            break;
        case 1:
            out += fmt::format(
                R"({{"id": {}, "name": "item {}", "path": "/home/user/project/src/module_{}.py", )"
                R"("size": {}, "tags": ["alpha", "beta"], "inputTokens": {}}})"
                "\n",
                line, line, line % 40, line * 31 % 100000, line % 4096);
            break;
        case 2:
            out += fmt::format("-rw-r--r--  1 user  staff  {:>8} May  1 12:00 report-{}.csv\n",
                               line * 7 % 999999, line);
            break;
        case 3:
            out += fmt::format("    def handle_{}(self, request, context=None):  # risk-assessment "
                               "step {}\n",
                               line, line % 12);
            break;
        case 4:
            out += fmt::format(
                "  File \"/usr/lib/python3/dist-packages/requests/adapters.py\", line {}, "
                "in send: timeout={}\n",
                line % 700, line % 30);
            break;
        default:
            out += "Downloading https://files.example.org/packages/archive-2.4.1.tar.gz: 45% "
                   "|#####     | "
                   "1.2MB/2.7MB\n";
            break;
        }
        if (line % 1000 == 999) {
            switch (line / 1000 % 4) {
            case 0:
                out += "export API_TOKEN=" + secrets[line % secrets.size()] + "\n";
                break;
            case 1:
                out +=
                    "curl -H 'Authorization: Bearer " + randomToken(random, 40) + "' https://x\n";
                break;
            case 2:
                out += "using key sk-proj-" + randomToken(random, 48) + " for requests\n";
                break;
            default:
                out += "config loaded, password: " + randomToken(random, 16) + "\n";
                break;
            }
        }
    }
    return out;
}

void registerAll(tarq::Redactor& redactor, const std::vector<std::string>& secrets,
                 std::size_t count = 50) {
    for (std::size_t i = 0; i < count && i < secrets.size(); ++i)
        redactor.registerSecret(secrets[i]);
}

// Argument: the number of registered secrets.
void BM_RedactToolOutput(benchmark::State& state) {
    const auto secrets = makeSecrets(500);
    const std::string output = makeToolOutput(4 << 20, makeSecrets(50));
    tarq::Redactor redactor;
    registerAll(redactor, secrets, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.redact(output));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}
BENCHMARK(BM_RedactToolOutput)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// Progress output redacted line by line.
void BM_RedactLines(benchmark::State& state) {
    const auto secrets = makeSecrets(50);
    const std::string output = makeToolOutput(1 << 20, secrets);
    std::vector<std::string_view> lines;
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(std::string_view(output).substr(start, end + 1 - start));
    }
    tarq::Redactor redactor;
    registerAll(redactor, secrets);
    for (auto _ : state) {
        for (const auto line : lines)
            benchmark::DoNotOptimize(redactor.redact(line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_RedactLines)->Unit(benchmark::kMillisecond);

// Tool arguments and outputs as JSON values.
void BM_RedactJSON(benchmark::State& state) {
    const auto secrets = makeSecrets(50);
    tarq::JSONValue::Array rows;
    for (int i = 0; i < 5000; ++i) {
        rows.push_back(tarq::JSONValue::object({
            {"id", i},
            {"path", fmt::format("/home/user/project/src/module_{}.py", i)},
            {"summary", fmt::format("processed task-{} with status ok and {} warnings", i, i % 7)},
            {"apiKey", secrets[static_cast<std::size_t>(i) % secrets.size()]},
            {"metrics", tarq::JSONValue::object({{"inputTokens", i * 3}, {"latency", i * 0.5}})},
        }));
    }
    const tarq::JSONValue value(std::move(rows));
    tarq::Redactor redactor;
    registerAll(redactor, secrets);
    const std::vector<std::string> keys{"summary"};
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.redact(value, keys));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 5000));
}
BENCHMARK(BM_RedactJSON)->Unit(benchmark::kMillisecond);

void BM_RegisterSecret(benchmark::State& state) {
    const auto secrets = makeSecrets(50);
    tarq::Redactor redactor;
    registerAll(redactor, secrets);
    std::size_t i = 0;
    for (auto _ : state) {
        redactor.registerSecret(fmt::format("extra-secret-{}", i));
        redactor.unregisterSecret(fmt::format("extra-secret-{}", i++));
    }
}
BENCHMARK(BM_RegisterSecret)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
