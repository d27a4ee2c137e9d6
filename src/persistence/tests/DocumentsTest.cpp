#include "persistence/tests/ChildRace.h"
#include "persistence/tests/StoreFixture.h"

#include "core/Log.h"

#include "tests/support/RegisteredSecret.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <unistd.h>

namespace tarq::persistence {

struct Note {
    std::string text;
    std::int64_t sequence = 0;
    bool operator==(const Note&) const = default;
};
TARQ_CODABLE(Note, text, sequence);

struct Flag {
    bool on = false;
    bool operator==(const Flag&) const = default;
};
TARQ_CODABLE(Flag, on);

namespace {

using test::StoreFixture;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

class DocumentsTest : public StoreFixture {
protected:
    struct Times {
        double created;
        double updated;
    };
    Times times(const std::string& collection, const std::string& id) {
        return *inspect().queryFirst(
            "SELECT created_at, updated_at FROM documents WHERE collection = ? AND id = ?",
            {collection, id}, [](const Row& row) {
                return Times{row.real(0), row.real(1)};
            });
    }
};

// A write that waits for the file holds the store's connection meanwhile;
// reads do not queue behind it, and see each commit that ended before them.
TEST_F(DocumentsTest, ReadsGoOnWhileAWriteWaitsForTheFile) {
    store().put(Note{"first", 1}, "notes", "a");
    Database other = inspect();
    other.exec("BEGIN IMMEDIATE");
    std::atomic<bool> writerEnded = false;
    std::jthread writer([&] {
        try {
            store().put(Note{"second", 2}, "notes", "b");
        } catch (const std::exception&) {
            // Only when the reads below waited out the store's busy timeout.
        }
        writerEnded = true;
    });
    // Many reads, so that most of them run while the writer has the connection.
    for (int read = 0; read < 200; ++read)
        ASSERT_EQ(store().get<Note>("notes", "a"), (Note{"first", 1}));
    EXPECT_FALSE(writerEnded) << "the reads waited for the writer";
    other.exec("ROLLBACK");
    writer.join();
    EXPECT_EQ(store().get<Note>("notes", "b"), (Note{"second", 2}));
    store().put(Note{"third", 3}, "notes", "a");
    EXPECT_EQ(store().get<Note>("notes", "a"), (Note{"third", 3}));
}

TEST_F(DocumentsTest, APutReplacesTheDocumentAndKeepsItsCreationTime) {
    store().put(Note{"first", 1}, "notes", "a");
    const double created = m_now.referenceSeconds();
    advance(10);
    store().put(Note{"second", 2}, "notes", "a");

    EXPECT_EQ(store().get<Note>("notes", "a"), (Note{"second", 2}));
    EXPECT_EQ(store().count("notes"), 1);
    EXPECT_EQ(times("notes", "a").created, created);
    EXPECT_EQ(times("notes", "a").updated, created + 10);
    EXPECT_EQ(inspect().queryFirst("SELECT json FROM documents", {},
                                   [](const Row& row) { return row.text(0); }),
              R"({"sequence":2,"text":"second"})");
    EXPECT_THAT(changes(),
                ElementsAre(StoreChange::collection("notes"), StoreChange::collection("notes")));
}

TEST_F(DocumentsTest, RefusesAnEmptyCollectionOrIdAndWritesNothing) {
    for (const auto& [collection, id] : {std::pair{"", "a"}, std::pair{"notes", ""}}) {
        auto error = tarq::test::thrown<StoreError>([&] { store().put(Note{}, collection, id); });
        ASSERT_TRUE(error) << collection << "/" << id;
        EXPECT_STREQ(error->what(), "collection and id cannot be empty");
    }
    store().put(Note{"blank id"}, "notes", " ");
    EXPECT_EQ(store().count(""), 0);
    EXPECT_EQ(store().count("notes"), 1);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::collection("notes")));
}

TEST_F(DocumentsTest, GetMissesQuietlyAndRefusesADocumentOfAnotherType) {
    EXPECT_EQ(store().get<Note>("notes", "absent"), std::nullopt);
    store().put(Flag{true}, "notes", "flag");
    auto error = tarq::test::thrown<StoreError>([&] { store().get<Note>("notes", "flag"); });
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(), ::testing::StartsWith("Could not encode or decode stored data: "));
    EXPECT_THAT(error->what(), ::testing::HasSubstr("key \"text\""));
}

TEST_F(DocumentsTest, AllListsNewestFirstAndSkipsUnreadableRows) {
    store().put(Note{"a"}, "notes", "a");
    advance(1);
    store().put(Note{"b"}, "notes", "b");
    store().put(Note{"c"}, "notes", "c"); // same instant as b, inserted later
    advance(1);
    store().put(Note{"a again"}, "notes", "a");
    inspect().run("INSERT INTO documents VALUES ('notes', 'bad', 0, ?, 'not json')",
                  {m_now.referenceSeconds() + 100});

    const auto logged = Log::failureCount("persistence");
    EXPECT_THAT(store().all<Note>("notes"), ElementsAre(Note{"a again"}, Note{"c"}, Note{"b"}));
    EXPECT_EQ(Log::failureCount("persistence"), logged + 1);
    EXPECT_EQ(store().count("notes"), 4);
    EXPECT_TRUE(store().all<Note>("").empty());
}

TEST_F(DocumentsTest, RemovePublishesOnlyWhenADocumentWent) {
    store().put(Note{"x"}, "notes", "x");
    changes();
    EXPECT_FALSE(store().remove("notes", "absent"));
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(store().remove("notes", "x"));
    EXPECT_THAT(changes(), ElementsAre(StoreChange::collection("notes")));
    EXPECT_EQ(store().get<Note>("notes", "x"), std::nullopt);
}

// Documents of several collections written together: all of them or, when
// one is refused, none; a removal among them publishes only what went.
TEST_F(DocumentsTest, DocumentsWrittenTogetherAreWrittenAllOrNone) {
    store().put(Note{"old"}, "notes", "kept");
    store().put(Flag{true}, "flags", "gone");
    changes();
    inspect().exec("CREATE TRIGGER refuse BEFORE INSERT ON documents "
                   "WHEN NEW.collection = 'drafts' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::vector<TARQStore::DocumentWrite> writes = {
        {"notes", "kept", tarq::encode(Note{"new"})},
        {"flags", "gone", std::nullopt},
        {"flags", "absent", std::nullopt},
        {"drafts", "one", tarq::encode(Note{"draft"})},
    };
    EXPECT_TRUE(tarq::test::thrown<SQLiteError>([&] { store().writeDocuments(writes); }));
    EXPECT_EQ(store().get<Note>("notes", "kept"), Note{"old"}) << "written without the refused one";
    EXPECT_EQ(store().get<Flag>("flags", "gone"), Flag{true});
    EXPECT_TRUE(changes().empty());
    inspect().exec("DROP TRIGGER refuse");
    store().writeDocuments(writes);
    EXPECT_EQ(store().get<Note>("notes", "kept"), Note{"new"});
    EXPECT_EQ(store().get<Flag>("flags", "gone"), std::nullopt);
    EXPECT_EQ(store().get<Note>("drafts", "one"), Note{"draft"});
    EXPECT_THAT(changes(), ::testing::UnorderedElementsAre(StoreChange::collection("notes"),
                                                           StoreChange::collection("flags"),
                                                           StoreChange::collection("drafts")));
    EXPECT_TRUE(tarq::test::thrown<StoreError>([&] { store().writeDocuments({{"notes", "", std::nullopt}}); }));
}

TEST_F(DocumentsTest, CollectionsAreDistinctByteForByteAndAscending) {
    EXPECT_TRUE(store().collections().empty());
    store().put(Note{}, "b", "1");
    store().put(Note{}, "a", "1");
    store().put(Note{}, "Settings", "1");
    store().put(Note{}, "settings", "1");
    store().put(Note{}, "settings", "One");
    EXPECT_THAT(store().collections(), ElementsAre("Settings", "a", "b", "settings"));
    EXPECT_EQ(store().count("settings"), 2);
    store().remove("a", "1");
    EXPECT_THAT(store().collections(), ElementsAre("Settings", "b", "settings"));
}

TEST_F(DocumentsTest, PutIfNotOlderNeverLetsAnOlderDocumentReplaceANewerOne) {
    const std::string key = "sequence";
    EXPECT_TRUE(store().putIfNotOlder(Note{"three", 3}, "checkpoints", "run", key));
    EXPECT_FALSE(store().putIfNotOlder(Note{"two", 2}, "checkpoints", "run", key));
    EXPECT_EQ(store().get<Note>("checkpoints", "run"), (Note{"three", 3}));
    EXPECT_TRUE(store().putIfNotOlder(Note{"three again", 3}, "checkpoints", "run", key));
    EXPECT_TRUE(store().putIfNotOlder(Note{"four", 4}, "checkpoints", "run", key));
    EXPECT_EQ(store().get<Note>("checkpoints", "run"), (Note{"four", 4}));
    // Only the writes that happened were announced.
    EXPECT_EQ(changes().size(), 3u);

    // A stored document without the number, or not JSON at all, gives way.
    store().put(Flag{}, "checkpoints", "flag");
    EXPECT_TRUE(store().putIfNotOlder(Note{"n", 1}, "checkpoints", "flag", key));
    inspect().run("UPDATE documents SET json = 'garbage' WHERE id = 'flag'");
    EXPECT_TRUE(store().putIfNotOlder(Note{"n", 0}, "checkpoints", "flag", key));

    auto error = tarq::test::thrown<StoreError>(
        [&] { store().putIfNotOlder(Flag{}, "checkpoints", "run", key); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(std::holds_alternative<StoreError::InvalidArgument>(error->errorCase()));
    EXPECT_EQ(store().get<Note>("checkpoints", "run"), (Note{"four", 4}));
}

constexpr const char* kStoreFile = "TARQ_CHECKPOINT_STORE";
constexpr int kCheckpoints = 1000;

// Writes checkpoints 1 to kCheckpoints of one run, in order, once the race starts.
TARQ_CHILD_BODY(writeCheckpoints) {
    TARQStore store(std::getenv(kStoreFile), nullptr);
    if (!tarq::test::waitForRaceStart())
        return 2;
    for (int sequence = 1; sequence <= kCheckpoints; ++sequence)
        store.putIfNotOlder(Note{std::to_string(::getpid()), sequence}, "checkpoints", "run",
                            "sequence");
    return 0;
}

// Callers need not redact: every way into the documents table stores each
// string, member names included, through the shared redactor, and hides no
// member for its name, so counts such as "tokens" read back.
TEST_F(DocumentsTest, EveryWriteStoresItsDocumentWithSecretsRedacted) {
    const tarq::test::RegisteredSecret secret("amber-lantern-5531");
    const auto document = [&](std::int64_t sequence) {
        return JSONValue::object({{"text", "key " + secret.value()},
                                  {secret.value(), true},
                                  {"tokens", 12},
                                  {"sequence", sequence}});
    };
    const auto redacted = [](std::int64_t sequence) {
        return JSONValue::object({{"text", "key «redacted»"},
                                  {"«redacted»", true},
                                  {"tokens", 12},
                                  {"sequence", sequence}})
            .serialized();
    };
    const TARQStore::JournalAddress journal{"bases", "entries", "run", "sequence"};
    const auto update = [&](std::string text) {
        store().updateDocuments("queue", [&](const auto&) {
            return std::vector{TARQStore::CollectionDocument{"1", text}};
        });
    };
    const struct {
        const char* label;
        std::function<void()> write;
        std::string collection, id, stored;
    } routes[] = {
        {"put", [&] { store().put(document(1), "notes", "1"); }, "notes", "1", redacted(1)},
        {"putIfNotOlder", [&] { store().putIfNotOlder(document(2), "notes", "2", "sequence"); },
         "notes", "2", redacted(2)},
        {"updateDocuments", [&] { update(document(3).serialized()); }, "queue", "1", redacted(3)},
        {"updateDocuments, not JSON", [&] { update("not JSON: " + secret.value()); }, "queue", "1",
         "not JSON: «redacted»"},
        {"journal base", [&] { store().putJournalBase(document(4), journal); }, "bases", "run",
         redacted(4)},
        {"journal entry", [&] { store().appendJournalEntry(document(5), journal, 4, 5); },
         "entries", "run#0000000000000000005", redacted(5)},
    };
    for (const auto& route : routes) {
        route.write();
        EXPECT_EQ(inspect().queryFirst("SELECT json FROM documents WHERE collection = ? AND id = ?",
                                       {route.collection, route.id},
                                       [](const Row& row) { return row.text(0); }),
                  route.stored)
            << route.label;
    }
    EXPECT_FALSE(fileHolds(secret.value()));
}

// If the comparison and the write were two steps, another process's newer
// checkpoint could land between them and be replaced by an older one. A
// trigger in the file records every write that went back, whoever made it.
TEST_F(DocumentsTest, ProcessesWritingCheckpointsAtOnceNeverGoBack) {
    inspect().exec(
        "CREATE TABLE went_back(old INTEGER, new INTEGER);"
        "CREATE TRIGGER record_going_back AFTER UPDATE ON documents "
        "WHEN json_extract(new.json, '$.sequence') < json_extract(old.json, '$.sequence') "
        "BEGIN INSERT INTO went_back VALUES(json_extract(old.json, '$.sequence'), "
        "json_extract(new.json, '$.sequence')); END");
    tarq::test::ChildRace race("writeCheckpoints", 4, m_temp.path(),
                               {{kStoreFile, m_url.string()}});
    race.start();
    const auto ends = race.finish(120s);
    EXPECT_EQ(race.tally(ends), (std::map<int, int>{{0, 4}})) << race.outputs(ends);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM went_back"), 0);
    EXPECT_EQ(store().get<Note>("checkpoints", "run")->sequence, kCheckpoints);
}

} // namespace
} // namespace tarq::persistence
