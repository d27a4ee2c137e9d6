// The keep of an end that cannot ask (a SIGTERM, a logout that may not ask)
// with the keyring daemon stopped, as a stuck keyring leaves it: the drafts'
// write under the end's keyring bound, with and without a key typed. Text
// needs no keyring and is written at once; a key waits for the bound only.
// Runs on a private session bus with its own keyring daemon.
#include "SessionBenchMain.h"

#include "persistence/TARQStore.h"
#include "security/KeyringStore.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"
#include "ui/drafts/DraftStore.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <chrono>
#include <string>

namespace {

using namespace tarq;

ui::KeptWork typed(bool withKey, int round) {
    ui::KeptWork work;
    work.drafts.push_back({"chat.composer", "", "a message typed before the end " + std::to_string(round), "message",
                           "a message not sent", false});
    if (withKey)
        work.drafts.push_back({"provider.key:openai/settings.providers.openai.keyField", "provider.key:openai",
                               "sk-typed-before-the-end-" + std::to_string(round), "API key",
                               "the OpenAI API key you entered", true});
    for (const auto& draft : work.drafts)
        work.names.push_back(draft.name);
    return work;
}

void endWithTheKeyringStopped(benchmark::State& state) {
    const bool withKey = state.range(0) != 0;
    test::PrivateKeyring keyring;
    test::TempDir folder;
    persistence::TARQStore store(folder / "tarq.sqlite");
    // Kept while the keyring answered: the end finds a record to replace.
    ui::DraftStore(store, security::KeyringStore()).write(typed(withKey, 0), ui::DraftStore::nextTicket());
    ::kill(keyring.daemonPid(), SIGSTOP);
    int round = 0;
    for (auto _ : state) {
        // A keyring connection of its own, as each process has: none has met the silence yet.
        const security::KeyringStore keychain;
        const ui::DraftStore drafts(store, keychain);
        ui::DraftStore::endBy(std::chrono::steady_clock::now() + ui::DraftStore::kKeyringWaitAtEnd);
        try {
            drafts.write(typed(withKey, ++round), ui::DraftStore::nextTicket());
        } catch (const std::exception&) {
            // The key the keyring did not take: what the end says it could not keep.
        }
    }
    ui::DraftStore::endBy(std::nullopt);
    ::kill(keyring.daemonPid(), SIGCONT);
    state.SetLabel(withKey ? "a key and a message typed" : "a message typed");
}
BENCHMARK(endWithTheKeyringStopped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return tarq::bench::runSessionBenchmarks(argc, argv); }
