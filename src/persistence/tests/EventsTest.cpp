#include "persistence/tests/ChildRace.h"
#include "persistence/tests/StoreFixture.h"

#include "core/Log.h"

#include "tests/support/Printers.h"
#include "tests/support/RegisteredSecret.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <functional>
#include <set>

#include <unistd.h>

namespace tarq::persistence {

struct Numbered {
    std::int64_t sequence = 0;
};
TARQ_CODABLE(Numbered, sequence);
namespace {

using test::StoreFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class EventsTest : public StoreFixture {
protected:
    RunEvent event(const std::string& runID, const std::string& id,
                   RunEvent::Kind kind = RunEvent::Kind::log) {
        return RunEvent{.id = id,
                        .runID = runID,
                        .seq = 99,
                        .timestamp = m_now,
                        .kind = kind,
                        .text = "text of " + id};
    }
    std::vector<std::int64_t> seqs(const std::vector<RunEvent>& events) {
        std::vector<std::int64_t> numbers;
        for (const auto& stored : events)
            numbers.push_back(stored.seq);
        return numbers;
    }
};

TEST_F(EventsTest, EachRunIsNumberedFromOneWhetherOrNotItsRowExists) {
    auto first = event("r1", "e1", RunEvent::Kind::stepStarted);
    first.stepID = "fetch";
    first.data = JSONValue::parse(R"({"path": "/tmp/a", "n": 2})");
    const auto stored = store().append(first);
    EXPECT_EQ(stored.seq, 1);
    first.seq = 1;
    EXPECT_EQ(stored, first);

    EXPECT_EQ(store().append(event("r2", "x1")).seq, 1);
    EXPECT_EQ(store().append(event("r1", "e2")).seq, 2);
    store().emit(event("r1", "e3"));
    EXPECT_THAT(changes(), ElementsAre(StoreChange::events("r1"), StoreChange::events("r2"),
                                       StoreChange::events("r1"), StoreChange::events("r1")));

    EXPECT_EQ(store().eventCount("r1"), 3);
    EXPECT_EQ(store().eventCount("nothing"), 0);
    const auto all = store().events("r1", 0, 100);
    EXPECT_EQ(seqs(all), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(all[0], first);
    EXPECT_EQ(all[1].stepID, std::nullopt);
    EXPECT_EQ(inspect().queryFirst("SELECT data FROM events WHERE id = 'e1'", {},
                                   [](const Row& row) { return row.text(0); }),
              R"({"n":2,"path":"/tmp/a"})");
}

// Every route to a run's timeline passes here, so a secret one emitter left in
// an event's text or data is caught as it is stored.
TEST_F(EventsTest, SecretsAreRedactedFromTextAndDataAsTheEventIsStored) {
    const tarq::test::RegisteredSecret secret("velvet-harbor-2219");
    auto given = event("r1", "e1", RunEvent::Kind::planUpdated);
    given.text = "[pending] Copy " + secret.value();
    given.data = JSONValue::object(
        {{"steps", JSONValue::Array{JSONValue::object({{"title", "Copy " + secret.value()},
                                                       {"expectedArtifact", secret.value()}})}},
         {secret.value(), true},
         {"tokens", JSONValue::object({{"inputTokens", 12}})}});

    const auto stored = store().append(given);

    const auto raw = inspect().queryFirst("SELECT text || data FROM events WHERE id = 'e1'", {},
                                          [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(raw);
    EXPECT_THAT(*raw, Not(HasSubstr(secret.value())));
    EXPECT_EQ(stored.text, "[pending] Copy «redacted»");
    EXPECT_EQ(
        stored.data,
        JSONValue::object(
            {{"steps", JSONValue::Array{JSONValue::object(
                           {{"title", "Copy «redacted»"}, {"expectedArtifact", "«redacted»"}})}},
             {"«redacted»", true},
             {"tokens", JSONValue::object({{"inputTokens", 12}})}}))
        << "no member is hidden for its name: token counts stay";
    EXPECT_EQ(store().events("r1", 0, 10), std::vector<RunEvent>{stored});
}

// Each route redacts on its own before it takes the database.
TEST_F(EventsTest, EveryRouteToTheTimelineRedacts) {
    const tarq::test::RegisteredSecret secret("amber-lantern-4471");
    const auto secretEvent = [&](const std::string& id) {
        auto given = event("r1", id);
        given.text = "sent " + secret.value();
        given.data = JSONValue::object({{"key", secret.value()}});
        return given;
    };
    const TARQStore::JournalAddress journal{"states", "state-changes", "r1", "sequence"};
    ASSERT_TRUE(store().putJournalBase(Numbered{1}, journal));
    const std::vector<std::pair<std::string, std::function<void()>>> routes{
        {"alone", [&] { store().append(secretEvent("alone")); }},
        {"in a group", [&] { store().appendAll({secretEvent("group-1"), secretEvent("group-2")}); }},
        {"with a journal entry",
         [&] {
             store().appendJournalEntry(Numbered{2}, journal, 1, 2,
                                        {secretEvent("journal")});
         }},
    };
    for (const auto& [route, write] : routes) {
        write();
        const auto raw = inspect().query("SELECT text || data FROM events", {},
                                         [](const Row& row) { return row.text(0); });
        for (const auto& text : raw)
            EXPECT_THAT(text, Not(HasSubstr(secret.value()))) << route;
    }
    EXPECT_EQ(store().eventCount("r1"), 4);
}

TEST_F(EventsTest, ReadsAreIncrementalAndBounded) {
    for (int i = 1; i <= 5; ++i)
        store().append(event("r1", "e" + std::to_string(i)));
    const struct {
        std::int64_t afterSeq, limit;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {0, 2, {1, 2}}, {2, 2, {3, 4}}, {4, 10, {5}}, {5, 10, {}}, {0, 0, {}}, {0, -3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seqs(store().events("r1", c.afterSeq, c.limit)), c.expected)
            << "after " << c.afterSeq << ", limit " << c.limit;
}

TEST_F(EventsTest, AReadOfOneKindPagesThroughThatKindOnly) {
    using Kind = RunEvent::Kind;
    const Kind kinds[] = {Kind::log, Kind::toolFinished, Kind::log, Kind::toolFinished,
                          Kind::toolFinished};
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        store().append(event("r1", "e" + std::to_string(i + 1), kinds[i]));
    store().append(event("r2", "other", Kind::toolFinished));
    const struct {
        std::int64_t afterSeq, limit;
        std::vector<std::int64_t> expected;
    } cases[] = {{0, 10, {2, 4, 5}}, {0, 2, {2, 4}}, {4, 2, {5}}, {5, 10, {}}};
    for (const auto& c : cases)
        EXPECT_EQ(seqs(store().events("r1", c.afterSeq, c.limit, Kind::toolFinished)), c.expected)
            << "after " << c.afterSeq << ", limit " << c.limit;
    EXPECT_EQ(seqs(store().events("r1", 0, 10, Kind::log)), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(EventsTest, RowsOfUnknownKindsAreLeftOutAndBadDataReadsAsNull) {
    for (int i = 1; i <= 3; ++i)
        store().append(event("r1", "e" + std::to_string(i)));
    inspect().run("UPDATE events SET kind = 'teleported' WHERE seq = 1");
    inspect().run("UPDATE events SET data = '{broken' WHERE seq = 2");
    const auto failures = Log::failureCount("persistence");

    const auto events = store().events("r1", 0, 10);
    EXPECT_EQ(seqs(events), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(events[0].data, JSONValue());
    EXPECT_EQ(Log::failureCount("persistence"), failures);
}

TEST_F(EventsTest, EmitLogsAnEventItCannotStoreAndGoesOn) {
    inspect().exec("DROP TABLE events");
    const auto failures = Log::failureCount("persistence");
    EXPECT_NO_THROW(store().emit(event("r1", "e1", RunEvent::Kind::toolFinished)));
    EXPECT_EQ(Log::failureCount("persistence"), failures + 1);
    EXPECT_THAT(changes(), ElementsAre());
    EXPECT_THROW(store().append(event("r1", "e1")), SQLiteError);
}

constexpr const char* kStoreFile = "TARQ_EVENTS_STORE";
constexpr int kEventsPerChild = 200;
constexpr int kLeaseWon = 10;
constexpr int kLeaseLost = 11;

// Appends its events to a shared run, one call each as a run emits them, with a
// race for a lease in the middle; exit status tells whether it won the lease.
TARQ_CHILD_BODY(appendAndTakeLease) {
    TARQStore store(std::getenv(kStoreFile), nullptr);
    if (!tarq::test::waitForRaceStart())
        return 2;
    const std::string name = "child-" + std::to_string(::getpid());
    bool won = false;
    for (int i = 0; i < kEventsPerChild; ++i) {
        if (i == kEventsPerChild / 2)
            won = store.acquireLease("scheduler", name, 60);
        store.emit(RunEvent{.id = name + "-" + std::to_string(i),
                            .runID = "shared",
                            .timestamp = Date::now(),
                            .text = name});
        store.append(RunEvent{
            .id = name + "-own-" + std::to_string(i), .runID = name, .timestamp = Date::now()});
    }
    return won ? kLeaseWon : kLeaseLost;
}

TEST_F(EventsTest, ProcessesAppendingAtOnceNeitherLoseNorShareNumbers) {
    constexpr int kChildren = 4;
    tarq::test::ChildRace race("appendAndTakeLease", kChildren, m_temp.path(),
                               {{kStoreFile, m_url.string()}});
    race.start();
    for (int i = 0; i < kEventsPerChild / 2; ++i) // this process joins in too
        store().append(event("shared", "parent-" + std::to_string(i)));
    const auto ends = race.finish(120s);
    EXPECT_EQ(race.tally(ends), (std::map<int, int>{{kLeaseWon, 1}, {kLeaseLost, kChildren - 1}}))
        << race.outputs(ends);

    constexpr int kTotal = kChildren * kEventsPerChild + kEventsPerChild / 2;
    const auto shared = store().events("shared", 0, kTotal + 10);
    ASSERT_EQ(shared.size(), static_cast<std::size_t>(kTotal)) << race.outputs(ends);
    std::set<std::string> ids;
    std::map<std::string, std::int64_t> lastSeqOfWriter;
    for (std::size_t i = 0; i < shared.size(); ++i) {
        EXPECT_EQ(shared[i].seq, static_cast<std::int64_t>(i + 1));
        ids.insert(shared[i].id);
        // Each writer's events keep its own order.
        const std::string writer = shared[i].id.substr(0, shared[i].id.rfind('-'));
        EXPECT_LT(lastSeqOfWriter[writer], shared[i].seq);
        lastSeqOfWriter[writer] = shared[i].seq;
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kTotal));
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(DISTINCT run_id) FROM events"), kChildren + 1);
    EXPECT_EQ(inspect().scalarInt("SELECT MAX(seq) FROM events WHERE run_id LIKE 'child-%'"),
              kEventsPerChild);
}

} // namespace
} // namespace tarq::persistence
