#include "persistence/tests/ChildRace.h"
#include "persistence/tests/StoreFixture.h"

#include "tests/support/Thrown.h"

#include "core/UUID.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <numeric>
#include <regex>
#include <thread>

#include <unistd.h>

namespace tarq::persistence {

struct Step {
    std::string text;
    std::int64_t sequence = 0;
    bool operator==(const Step&) const = default;
};
TARQ_CODABLE(Step, text, sequence);

namespace {

using test::StoreFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

TARQStore::JournalAddress address(std::string id) {
    return {"states", "state-changes", std::move(id), "sequence"};
}

class JournalsTest : public StoreFixture {
protected:
    std::optional<TARQStore::Journal<Step, Step>> read(const std::string& id) {
        return store().journal<Step, Step>(address(id));
    }
    std::vector<std::int64_t> entryNumbers(const std::string& id) {
        std::vector<std::int64_t> numbers;
        const auto journal = read(id);
        for (const auto& entry : journal->entries)
            numbers.push_back(entry.sequence);
        return numbers;
    }
    std::optional<std::int64_t> append(const std::string& id, std::int64_t after,
                                       std::int64_t number) {
        return store().appendJournalEntry(Step{"step", number}, address(id), after, number);
    }
};

TEST_F(JournalsTest, EntriesFollowOnlyTheHeadAndReadBackInNumberOrder) {
    EXPECT_EQ(append("run", 0, 1), std::nullopt) << "no base to follow";
    EXPECT_FALSE(read("run"));

    ASSERT_TRUE(store().putJournalBase(Step{"base", 1}, address("run")));
    EXPECT_EQ(append("run", 1, 2), 2) << "the first entry";
    EXPECT_EQ(append("run", 1, 3), std::nullopt) << "the head is 2 now";
    for (std::int64_t number = 3; number <= 11; ++number)
        EXPECT_EQ(append("run", number - 1, number), 2) << number;
    EXPECT_EQ(append("run", 11, 12), 2);

    const auto journal = read("run");
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->base, (Step{"base", 1}));
    // 10 after 9: the numbers, not their texts, give the order.
    EXPECT_EQ(entryNumbers("run"), (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    changes();

    EXPECT_TRUE(store().removeJournal(address("run")));
    EXPECT_FALSE(read("run"));
    EXPECT_EQ(store().count("state-changes"), 0);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::collection("states"),
                                       StoreChange::collection("state-changes")));
    EXPECT_FALSE(store().removeJournal(address("run")));
    EXPECT_THAT(changes(), IsEmpty());
}

TEST_F(JournalsTest, ABaseReplacesTheEntriesItCoversAndNeverGoesBack) {
    store().putJournalBase(Step{"base", 1}, address("run"));
    append("run", 1, 2);
    append("run", 2, 3);
    changes();

    EXPECT_FALSE(store().putJournalBase(Step{"older", 2}, address("run"))) << "the head is 3";
    EXPECT_THAT(changes(), IsEmpty());
    EXPECT_EQ(read("run")->base, (Step{"base", 1}));

    EXPECT_TRUE(store().putJournalBase(Step{"folded", 3}, address("run")));
    EXPECT_EQ(read("run")->base, (Step{"folded", 3}));
    EXPECT_THAT(entryNumbers("run"), IsEmpty());
    EXPECT_THAT(changes(), ElementsAre(StoreChange::collection("states"),
                                       StoreChange::collection("state-changes")));

    EXPECT_TRUE(store().putJournalBase(Step{"again", 3}, address("run"))) << "equal replaces";
    EXPECT_EQ(append("run", 2, 4), std::nullopt);
    EXPECT_EQ(append("run", 3, 4), 4);

    // A base that holds no number gives way to any.
    inspect().run("UPDATE documents SET json = '{}' WHERE collection = 'states'");
    inspect().run("DELETE FROM documents WHERE collection = 'state-changes'");
    EXPECT_EQ(append("run", 3, 4), std::nullopt);
    EXPECT_TRUE(store().putJournalBase(Step{"renumbered", 0}, address("run")));
}

TEST_F(JournalsTest, EventsAndTheEntryTheyLedToCommitTogether) {
    store().putJournalBase(Step{"base", 1}, address("run"));
    const auto event = [](std::string text) {
        return RunEvent{.id = text, .runID = "run", .timestamp = Date::fromReferenceSeconds(1),
                        .kind = RunEvent::Kind::log, .text = text};
    };
    const auto texts = [&] {
        std::vector<std::string> stored;
        for (const auto& each : store().events("run", 0, 100))
            stored.push_back(fmt::format("{}:{}", each.seq, each.text));
        return stored;
    };
    changes();
    const auto before = store().writeCounts();
    EXPECT_EQ(store().appendJournalEntry(Step{"step", 2}, address("run"), 1, 2,
                                         {event("started"), event("finished")}),
              2);
    EXPECT_EQ(store().writeCounts().commits, before.commits + 1) << "one transaction";
    EXPECT_THAT(texts(), ElementsAre("1:started", "2:finished"));
    EXPECT_THAT(changes(), ElementsAre(StoreChange::events("run"),
                                       StoreChange::collection("state-changes")));

    // An entry that does not follow the head is not written; its events are.
    EXPECT_EQ(store().appendJournalEntry(Step{"stale", 3}, address("run"), 1, 3, {event("late")}),
              std::nullopt);
    EXPECT_THAT(texts(), ElementsAre("1:started", "2:finished", "3:late"));
    EXPECT_EQ(entryNumbers("run"), (std::vector<std::int64_t>{2}));

    // A failed entry takes its events with it.
    inspect().exec("CREATE TRIGGER refuse BEFORE INSERT ON documents "
                   "WHEN NEW.collection = 'state-changes' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_TRUE(tarq::test::thrown<SQLiteError>([&] {
        store().appendJournalEntry(Step{"step", 3}, address("run"), 2, 3, {event("lost")});
    }));
    EXPECT_THAT(texts(), ElementsAre("1:started", "2:finished", "3:late"));
    EXPECT_EQ(entryNumbers("run"), (std::vector<std::int64_t>{2}));
}

// Runs appending at once share group commits with each other and with
// emitted events; an entry the database refuses fails on its own, with its
// events, and costs the others in its group nothing.
TEST_F(JournalsTest, EntriesOfRunsAtOnceShareCommitsAndOneThatFailsFailsAlone) {
    constexpr int kRuns = 5;
    constexpr int kEach = 40;
    const auto runID = [](int run) { return run < kRuns ? fmt::format("run-{}", run) : "bad"; };
    const auto event = [](const std::string& run, std::string text) {
        return RunEvent{.id = randomUUIDString(), .runID = run,
                        .timestamp = Date::fromReferenceSeconds(1), .kind = RunEvent::Kind::log,
                        .text = std::move(text)};
    };
    for (int run = 0; run <= kRuns; ++run)
        store().putJournalBase(Step{"base", 1}, address(runID(run)));
    inspect().exec("CREATE TRIGGER refuse BEFORE INSERT ON documents "
                   "WHEN NEW.id LIKE 'bad#%' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::atomic<int> refused = 0;
    {
        std::vector<std::jthread> writers;
        for (int run = 0; run <= kRuns; ++run) {
            writers.emplace_back([&, run] {
                const std::string id = runID(run);
                for (std::int64_t number = 2; number < 2 + kEach; ++number) {
                    const std::vector<RunEvent> events{event(id, fmt::format("{}a", number)),
                                                       event(id, fmt::format("{}b", number))};
                    // The refused run tries its first entry again and again.
                    const std::int64_t at = run < kRuns ? number : 2;
                    try {
                        store().appendJournalEntry(Step{"step", at}, address(id), at - 1, at,
                                                   events);
                    } catch (const SQLiteError&) {
                        ++refused;
                    }
                }
            });
        }
        writers.emplace_back([&] {
            for (int n = 0; n < kEach; ++n)
                store().emit(event("plain", std::to_string(n)));
        });
    }
    EXPECT_EQ(refused, kEach);
    EXPECT_EQ(read("bad")->entries.size(), 0u);
    EXPECT_EQ(store().eventCount("bad"), 0);
    EXPECT_EQ(store().eventCount("plain"), kEach);
    std::vector<std::int64_t> numbers(kEach);
    std::iota(numbers.begin(), numbers.end(), 2);
    for (int run = 0; run < kRuns; ++run) {
        EXPECT_EQ(entryNumbers(runID(run)), numbers) << runID(run);
        const auto stored = store().events(runID(run), 0, 1000);
        ASSERT_EQ(stored.size(), std::size_t(2 * kEach)) << runID(run);
        for (std::size_t index = 0; index < stored.size(); ++index) {
            EXPECT_EQ(stored[index].seq, std::int64_t(index + 1));
            EXPECT_EQ(stored[index].text, fmt::format("{}{}", 2 + index / 2, "ab"[index % 2]));
        }
    }
}

TEST_F(JournalsTest, JournalsWhoseIdsExtendEachOtherStayApart) {
    const std::vector<std::string> ids{"run", "run#0000000000000000002", "run#x", "ru"};
    for (const auto& id : ids) {
        store().putJournalBase(Step{id, 1}, address(id));
        append(id, 1, 2);
        append(id, 2, 3);
    }
    for (const auto& id : ids) {
        EXPECT_EQ(read(id)->base.text, id);
        EXPECT_EQ(entryNumbers(id), (std::vector<std::int64_t>{2, 3})) << id;
    }
    store().removeJournal(address("run"));
    store().putJournalBase(Step{"ru", 3}, address("ru"));
    EXPECT_EQ(store().count("state-changes"), 4) << "only the entries of run and ru went";
    EXPECT_EQ(entryNumbers("run#0000000000000000002"), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(JournalsTest, RefusesAddressesAndNumbersItCannotOrder) {
    const auto refused = [](auto write) {
        const auto error = tarq::test::thrown<StoreError>(write);
        return error && std::holds_alternative<StoreError::InvalidArgument>(error->errorCase());
    };
    EXPECT_TRUE(refused([&] { store().putJournalBase(Step{"x", -1}, address("run")); }));
    EXPECT_TRUE(refused([&] { store().putJournalBase(JSONValue::object(), address("run")); }));
    EXPECT_TRUE(refused([&] { store().putJournalBase(Step{"x", 1}, address("")); }));
    store().putJournalBase(Step{"x", 1}, address("run"));
    EXPECT_TRUE(refused([&] { append("run", 1, 1); }));
    EXPECT_TRUE(refused([&] { append("run", -1, 2); }));
    EXPECT_EQ(store().count("state-changes"), 0);
}

TEST_F(JournalsTest, AnEntryThatDoesNotDecodeIsLeftOut) {
    store().putJournalBase(Step{"base", 1}, address("run"));
    append("run", 1, 2);
    store().appendJournalEntry(JSONValue("not a step"), address("run"), 2, 3);
    append("run", 3, 4);
    EXPECT_EQ(entryNumbers("run"), (std::vector<std::int64_t>{2, 4}));
}

constexpr const char* kStoreFile = "TARQ_JOURNAL_STORE";
constexpr int kAttempts = 200;

// Appends after the head it reads, kAttempts times, and prints how many of
// its entries were taken.
TARQ_CHILD_BODY(appendToJournal) {
    TARQStore store(std::getenv(kStoreFile), nullptr);
    if (!tarq::test::waitForRaceStart())
        return 2;
    int taken = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto journal = store.journal<Step, Step>(address("run"));
        const std::int64_t head =
            journal->entries.empty() ? journal->base.sequence : journal->entries.back().sequence;
        if (store.appendJournalEntry(Step{std::to_string(::getpid()), head + 1}, address("run"),
                                     head, head + 1))
            ++taken;
    }
    fmt::print("taken {}\n", taken);
    return 0;
}

// If the head were read outside the appending transaction, two processes
// could both follow the same head with the same number, and one entry would
// overwrite the other although both were reported taken.
TEST_F(JournalsTest, ProcessesAppendingAtOnceNeverShareANumber) {
    store().putJournalBase(Step{"base", 0}, address("run"));
    tarq::test::ChildRace race("appendToJournal", 4, m_temp.path(), {{kStoreFile, m_url.string()}});
    race.start();
    const auto ends = race.finish(120s);
    ASSERT_EQ(race.tally(ends), (std::map<int, int>{{0, 4}})) << race.outputs(ends);
    int taken = 0;
    const std::regex pattern("taken (\\d+)");
    for (const auto& end : ends) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(end.output, match, pattern)) << end.output;
        taken += std::stoi(match[1]);
    }
    const auto numbers = entryNumbers("run");
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(taken)) << "entries taken over";
    std::vector<std::int64_t> expected(numbers.size());
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers, expected);
}

} // namespace
} // namespace tarq::persistence
