// Run timelines: events numbered per run as they are stored.
#include "persistence/TARQStore.h"

#include "persistence/EventRows.h"
#include "persistence/RedactedEvents.h"

#include "core/Log.h"

#include <cassert>

namespace tarq::persistence {

namespace {

// The number is worked out by the inserting statement itself: a single
// statement takes SQLite's write lock before it reads, so no other writer, in
// this process or another, can take the same number in between.
const std::string kAppend =
    "INSERT INTO events(run_id, seq, id, ts, kind, step_id, text, data)\n"
    "VALUES(?1, (SELECT COALESCE(MAX(seq), 0) + 1 FROM events WHERE run_id = ?1), ?2, ?3, ?4, "
    "?5, ?6, ?7)\n"
    "RETURNING seq";

// Rows per inserting statement: 8 parameters each, far below SQLite's limit.
constexpr std::size_t kRowsPerInsert = 64;

const std::string& insertOf(std::size_t rows) {
    static const auto texts = [] {
        std::vector<std::string> made(kRowsPerInsert + 1);
        std::string values;
        for (std::size_t count = 1; count <= kRowsPerInsert; ++count) {
            values += count == 1 ? "(?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?)";
            made[count] = "INSERT INTO events(run_id, seq, id, ts, kind, step_id, text, data) VALUES" +
                          values;
        }
        return made;
    }();
    return texts.at(rows);
}

// An event as read, its data still text: parsed once the database is let go.
struct ReadEvent {
    RunEvent event;
    std::string data;
};

// Nothing for a row of a kind this build does not know (one of a later version).
std::optional<ReadEvent> eventOf(const Row& row, const std::string& runID) {
    const auto kind = enumFromName<RunEvent::Kind>(row.text(3));
    if (!kind)
        return std::nullopt;
    return ReadEvent{RunEvent{
                         .id = row.text(1),
                         .runID = runID,
                         .seq = row.integer(0),
                         .timestamp = Date::fromReferenceSeconds(row.real(2)),
                         .kind = *kind,
                         .stepID = row.isNull(4) ? std::nullopt : std::optional(row.text(4)),
                         .text = row.text(5),
                     },
                     row.text(6)};
}

// Every caller has redacted the event already, before taking the database:
// redaction is the dearest part of an insert, and every writer waits while the
// database is held.
void insertOne(Database& db, RunEvent& event, const std::string& data) {
    const auto seq = db.queryFirst(kAppend,
                                   {event.runID, event.id, event.timestamp.referenceSeconds(),
                                    std::string(enumName(event.kind)), orNull(event.stepID),
                                    event.text, data},
                                   [](const Row& row) { return row.integer(0); });
    if (!seq)
        throw StoreError::encoding("the event insert returned no sequence number");
    event.seq = *seq;
}

} // namespace

void TARQStore::insertEvent(Database& db, RunEvent& event, const std::string& data) {
    insertOne(db, event, data);
}

void insertEventRows(Database& db, std::span<RunEvent> events,
                     std::span<const std::string> data) {
    assert(db.transactionDepth() > 0 && "the numbers are read and used under one write lock");
    assert(events.size() == data.size() && "one encoded data per event");
    std::vector<SQLValue> values;
    for (std::size_t start = 0; start < events.size();) {
        const std::string& runID = events[start].runID;
        std::size_t end = start + 1;
        while (end < events.size() && end - start < kRowsPerInsert && events[end].runID == runID)
            ++end;
        if (end - start == 1) {
            // Numbered by its own statement, without a read first.
            insertOne(db, events[start], data[start]);
            start = end;
            continue;
        }
        std::int64_t seq = db.scalarInt("SELECT COALESCE(MAX(seq), 0) FROM events WHERE run_id = ?",
                                        {runID});
        values.clear();
        for (std::size_t index = start; index < end; ++index) {
            RunEvent& event = events[index];
            event.seq = ++seq;
            values.insert(values.end(),
                          {event.runID, event.seq, event.id, event.timestamp.referenceSeconds(),
                           std::string(enumName(event.kind)), orNull(event.stepID), event.text,
                           data[index]});
        }
        db.run(insertOf(end - start), values);
        start = end;
    }
}

RunEvent TARQStore::append(const RunEvent& event) {
    RunEvent stored = std::move(redactedEvents({event}).front());
    const std::string data = stored.data.serialized();
    withDatabase([&](Database& db) { insertEvent(db, stored, data); });
    m_hub.publish(StoreChange::events(event.runID));
    return stored;
}

void TARQStore::emitAlone(const RunEvent& event) {
    // A run's timeline has no second chance: a file kept busy by the other
    // process beyond one busy timeout gets a few more before the event is lost.
    for (int attempt = 1;; ++attempt) {
        try {
            append(event);
            return;
        } catch (const std::exception& error) {
            const auto* database = dynamic_cast<const SQLiteError*>(&error);
            if (database && database->isBusy() && attempt < kEmitAttempts)
                continue;
            Logger{"persistence"}.error("event {} of run {} was not stored: {}",
                                        enumName(event.kind), event.runID, error.what());
            return;
        }
    }
}

std::vector<RunEvent> TARQStore::events(const std::string& runID, std::int64_t afterSeq,
                                        std::int64_t limit,
                                        std::optional<RunEvent::Kind> kind) {
    std::string sql = "SELECT seq, id, ts, kind, step_id, text, data FROM events "
                      "WHERE run_id = ? AND seq > ?";
    std::vector<SQLValue> values{runID, afterSeq};
    if (kind) {
        sql += " AND kind = ?";
        values.emplace_back(std::string(enumName(*kind)));
    }
    sql += " ORDER BY seq LIMIT ?";
    values.emplace_back(std::max<std::int64_t>(limit, 0));
    auto rows = withReader([&](Database& db) {
        return db.queryPresent(sql, values, [&](const Row& row) { return eventOf(row, runID); });
    });
    std::vector<RunEvent> events;
    events.reserve(rows.size());
    for (auto& row : rows) {
        try {
            row.event.data = JSONValue::parse(row.data);
        } catch (const JSONParseError&) {
            // The event stays readable without its data.
        }
        events.push_back(std::move(row.event));
    }
    return events;
}

std::int64_t TARQStore::eventCount(const std::string& runID) {
    return withReader([&](Database& db) {
        return db.scalarInt("SELECT COUNT(*) FROM events WHERE run_id = ?", {runID});
    });
}

} // namespace tarq::persistence
