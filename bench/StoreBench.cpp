// Appends 100,000 run events through the store, one call per event as runs
// emit them, against raw SQLite inserts of the same rows: all in one prepared
// statement and one transaction (the limit), and one transaction each (what a
// writer that commits every event cannot beat). The store does not group
// commits: each event is one statement in its own transaction, numbered by
// the statement itself. Every case writes a new file in a temporary folder
// with the store's settings (write-ahead log, synchronous NORMAL).
#include "persistence/TARQStore.h"

#include "core/UUID.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kEvents = 100'000;

// A fresh folder for one database, removed afterwards.
class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarq-bench-XXXXXX");
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path file() const { return m_path / "tarq.sqlite"; }

private:
    std::filesystem::path m_path;
};

struct Event {
    std::string id;
    std::string text;
    std::string data;
};

// The rows every case writes: a run's log lines with a small data object.
const std::vector<Event>& events() {
    static const std::vector<Event> rows = [] {
        std::vector<Event> made;
        made.reserve(kEvents);
        for (int i = 0; i < kEvents; ++i)
            made.push_back({tarq::randomUUIDString(), "step " + std::to_string(i) + " finished",
                            R"({"attempt":1,"path":"/tmp/out.txt"})"});
        return made;
    }();
    return rows;
}

void storeEmit(benchmark::State& state) {
    const auto data = tarq::JSONValue::parse(events().front().data);
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        auto store = std::make_unique<tarq::persistence::TARQStore>(folder.file(), nullptr);
        state.ResumeTiming();
        for (const auto& event : events())
            store->emit(tarq::RunEvent{.id = event.id,
                                       .runID = "run-1",
                                       .timestamp = tarq::Date::now(),
                                       .kind = tarq::RunEvent::Kind::log,
                                       .text = event.text,
                                       .data = data});
        state.PauseTiming();
        if (store->eventCount("run-1") != kEvents)
            state.SkipWithError("events were lost");
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(storeEmit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

sqlite3* openRaw(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
        "CREATE TABLE events (run_id TEXT NOT NULL, seq INTEGER NOT NULL, "
        "id TEXT NOT NULL, ts REAL NOT NULL, kind TEXT NOT NULL, step_id TEXT, "
        "text TEXT NOT NULL, data TEXT NOT NULL, PRIMARY KEY (run_id, seq)) WITHOUT ROWID;",
        nullptr, nullptr, nullptr);
    return db;
}

void insertAll(benchmark::State& state, bool oneTransaction) {
    events(); // made before the clock runs
    for (auto _ : state) {
        state.PauseTiming();
        Folder folder;
        sqlite3* db = openRaw(folder.file());
        state.ResumeTiming();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO events(run_id, seq, id, ts, kind, step_id, text, data) "
                           "VALUES(?, ?, ?, ?, ?, NULL, ?, ?)",
                           -1, &insert, nullptr);
        if (oneTransaction)
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        std::int64_t seq = 0;
        for (const auto& event : events()) {
            sqlite3_bind_text(insert, 1, "run-1", -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, ++seq);
            sqlite3_bind_text(insert, 3, event.id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, tarq::Date::now().referenceSeconds());
            sqlite3_bind_text(insert, 5, "log", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, event.text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 7, event.data.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE)
                state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        if (oneTransaction)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void rawOneTransaction(benchmark::State& state) {
    insertAll(state, true);
}
BENCHMARK(rawOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void rawTransactionEach(benchmark::State& state) {
    insertAll(state, false);
}
BENCHMARK(rawTransactionEach)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
