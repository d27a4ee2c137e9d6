// Run rows, their receipts and their owners.
#include "persistence/DocumentTable.h"
#include "persistence/EmittedEvent.h"

#include "persistence/RunStatusGroups.h"

#include "platform/ProcessIdentity.h"

#include "core/Log.h"
#include "core/Redactor.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarq::persistence {

namespace {

// The 18 columns copied from the record, then the owner, which only an insert
// sets: a later save by another store (a cancel from the window, say) must not
// take the run from the store executing it.
const std::string kUpsertRun =
    "INSERT INTO runs(id, kind, title, session_id, workflow_id, workflow_version, trigger_kind, "
    "mode, status, queued_at, started_at, ended_at, tokens, cost_usd, error_summary, "
    "parent_run_id, updated_at, json, owner)\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)\n"
    "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, title = excluded.title, "
    "session_id = excluded.session_id, workflow_id = excluded.workflow_id, "
    "workflow_version = excluded.workflow_version, trigger_kind = excluded.trigger_kind, "
    "mode = excluded.mode, status = excluded.status, queued_at = excluded.queued_at, "
    "started_at = excluded.started_at, ended_at = excluded.ended_at, tokens = excluded.tokens, "
    "cost_usd = excluded.cost_usd, error_summary = excluded.error_summary, "
    "parent_run_id = excluded.parent_run_id, updated_at = excluded.updated_at, "
    "json = excluded.json";

// The record as its row keeps it: every string passed through the shared
// redactor, as events are, so a title taken from an objective or an error
// quoting a tool's failure keeps no secret the redactor knows. The id stays
// the row's key.
RunRecord storedRecord(const RunRecord& given) {
    try {
        auto run = tarq::decode<RunRecord>(Redactor::shared().redactStrings(tarq::encode(given)));
        run.id = given.id;
        return run;
    } catch (const CodingError& error) {
        throw StoreError::encoding(error.what());
    }
}

// The values of kUpsertRun for the record: made before the database is
// taken, as redacting and encoding are the dearer part of a save.
std::vector<SQLValue> runRow(const RunRecord& given, Date updatedAt, const std::string& owner) {
    const RunRecord run = storedRecord(given);
    std::string json = tarq::encode(run).serialized();
    return {run.id, run.kind, run.title, orNull(run.sessionID), orNull(run.workflowID),
            orNull(run.workflowVersion), run.trigger, std::string(enumName(run.mode)),
            std::string(enumName(run.status)), run.queuedAt.referenceSeconds(),
            orNull(run.startedAt), orNull(run.endedAt), run.usage.tokens.totalTokens(),
            run.usage.costUSD, orNull(run.errorSummary), orNull(run.parentRunID),
            updatedAt.referenceSeconds(), std::move(json), owner};
}

void writeRunRow(Database& db, const RunRecord& given, Date updatedAt, const std::string& owner) {
    db.run(kUpsertRun, runRow(given, updatedAt, owner));
}

// The same 18 columns over a row that is still unfinished, and only then: the
// compare-and-set of a run's own progress and end, and of the interruption
// mark, so that neither lands over the other, or over any end.
const std::string& updateUnfinishedRun() {
    static const std::string statement =
        "UPDATE runs SET kind = ?2, title = ?3, session_id = ?4, workflow_id = ?5, "
        "workflow_version = ?6, trigger_kind = ?7, mode = ?8, status = ?9, queued_at = ?10, "
        "started_at = ?11, ended_at = ?12, tokens = ?13, cost_usd = ?14, error_summary = ?15, "
        "parent_run_id = ?16, updated_at = ?17, json = ?18 WHERE id = ?1 AND " +
        unfinishedPredicate();
    return statement;
}

// True when the row was unfinished and now holds `given`.
bool writeUnfinishedRunRow(Database& db, std::vector<SQLValue> row) {
    row.pop_back(); // the owner, which an update never changes
    return db.run(updateUnfinishedRun(), row) == 1;
}

// kUpsertRun, overwriting only an unfinished row this store still owns (or
// that names no owner): a run saved for the first time at its end is still
// inserted, and one another store claimed and resumes meanwhile is its own.
const std::string& advanceRunStatement() {
    static const std::string statement =
        kUpsertRun + "\nWHERE runs.status IN (" + nonTerminalList() +
        ") AND runs.ended_at IS NULL AND (runs.owner IS NULL OR runs.owner = excluded.owner)";
    return statement;
}

// The owners whose liveness row names a process of this machine (this pid
// namespace) that has ended, or, with `ended` false, that still runs.
std::vector<std::string> ownersOfThisMachine(Database& db, bool ended) {
    const auto space = platform::currentPidSpace();
    if (!space)
        return {};
    const auto matching = [&](const Row& row) -> std::optional<std::string> {
        const platform::ProcessIdentity owner{static_cast<pid_t>(row.integer(1)),
                                              static_cast<std::uint64_t>(row.integer(2)), *space};
        if (platform::hasEnded(owner) != ended)
            return std::nullopt;
        return row.text(0);
    };
    return db.queryPresent("SELECT id, pid, start_time FROM owners WHERE pid_space = ?", {*space},
                           matching);
}

// Deletes the liveness rows of owners whose process is known to have ended,
// so that their runs count as gone at once instead of when the row would have
// expired.
void forgetEndedOwners(Database& db) {
    for (const auto& id : ownersOfThisMachine(db, true))
        db.run("DELETE FROM owners WHERE id = ?", {id});
}

// The owners whose process on this machine still runs, as a JSON array for json_each.
std::string ownersWhoseProcessRuns(Database& db) {
    JSONValue::Array ids;
    for (auto& id : ownersOfThisMachine(db, false))
        ids.emplace_back(std::move(id));
    return JSONValue(std::move(ids)).serialized();
}

// The mark a backup carries (a document, so that the schema stays as it is).
constexpr const char* kBackupMarkCollection = "store-backup";
constexpr const char* kBackupMarkID = "mark";

std::string jsonColumn(const Row& row) {
    return row.text(0);
}

// White space and line breaks: the separators (Zs, Zl, Zp), tab to carriage
// return, and next line.
bool isSpaceOrLineBreak(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmed(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(text.data(), next, length, c);
        if (c < 0 || !isSpaceOrLineBreak(c))
            break;
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(text.data(), start, previous, c);
        if (c < 0 || !isSpaceOrLineBreak(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The text as a LIKE pattern that matches it literally, with '\' as the escape.
std::string likeLiteral(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '%' || c == '_')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

void TARQStore::saveRun(const RunRecord& run) {
    writeRun(run, now());
    m_hub.publish(StoreChange::run(run.id));
}

void TARQStore::writeRun(const RunRecord& run, Date updatedAt) {
    const auto row = runRow(run, updatedAt, m_ownerID);
    EmittedEvent::commit(*this, [&](Database& db) { db.run(kUpsertRun, row); });
}

bool TARQStore::advanceRun(const RunRecord& run) {
    const auto row = runRow(run, now(), m_ownerID);
    const RunRecord stored = storedRecord(run);
    const std::string usage = tarq::encode(stored.usage).serialized();
    bool written = false;
    EmittedEvent::commit(*this, [&](Database& db) {
        written = db.run(advanceRunStatement(), row) == 1;
        // Refused, the run still spent what it spent: the daily sums count it.
        if (!written)
            db.run("UPDATE runs SET tokens = ?2, cost_usd = ?3, "
                   "json = json_set(json, '$.usage', json(?4)) "
                   "WHERE id = ?1 AND (owner IS NULL OR owner = ?5)",
                   {run.id, stored.usage.tokens.totalTokens(), stored.usage.costUSD, usage,
                    m_ownerID});
    });
    if (written)
        m_hub.publish(StoreChange::run(run.id));
    return written;
}

std::optional<std::string> TARQStore::firstJSON(const std::string& query, const std::string& key) {
    return withReader([&](Database& db) { return db.queryFirst(query, {key}, jsonColumn); });
}

std::optional<RunRecord> TARQStore::run(const std::string& id) {
    const auto json = firstJSON("SELECT json FROM runs WHERE id = ?", id);
    return json ? std::optional(decode<RunRecord>(*json)) : std::nullopt;
}

namespace {

// The WHERE conditions of a page of runs, with their values in order.
struct RunConditions {
    std::vector<std::string> conditions;
    std::vector<SQLValue> values;

    RunConditions(std::optional<RunStatus> status, const std::optional<std::string>& workflowID,
                  const std::optional<std::string>& search) {
        if (status) {
            conditions.emplace_back("status = ?");
            values.emplace_back(std::string(enumName(*status)));
        }
        if (workflowID) {
            conditions.emplace_back("workflow_id = ?");
            values.emplace_back(*workflowID);
        }
        if (search) {
            if (const auto text = trimmed(*search); !text.empty()) {
                conditions.emplace_back("(title LIKE ? ESCAPE '\\' OR IFNULL(error_summary, '') LIKE ? "
                                        "ESCAPE '\\')");
                const std::string pattern = "%" + likeLiteral(text) + "%";
                values.emplace_back(pattern);
                values.emplace_back(pattern);
            }
        }
    }
    std::string where() const {
        return conditions.empty() ? "" : fmt::format("WHERE {} ", fmt::join(conditions, " AND "));
    }
};

} // namespace

std::vector<RunRecord> TARQStore::runs(std::int64_t limit, std::int64_t offset,
                                       std::optional<RunStatus> status,
                                       const std::optional<std::string>& workflowID,
                                       const std::optional<std::string>& search) {
    RunConditions page(status, workflowID, search);
    page.values.emplace_back(std::max<std::int64_t>(limit, 0));
    page.values.emplace_back(std::max<std::int64_t>(offset, 0));
    const auto texts = withReader([&](Database& db) {
        return db.query("SELECT json FROM runs " + page.where() +
                            "ORDER BY queued_at DESC, id DESC LIMIT ? OFFSET ?",
                        page.values, jsonColumn);
    });
    return decodeAll<RunRecord>(texts, "run");
}

std::vector<RunRecord> TARQStore::runsAfter(std::int64_t limit, const std::optional<std::string>& afterID,
                                            Date afterQueuedAt, std::optional<RunStatus> status,
                                            const std::optional<std::string>& workflowID,
                                            const std::optional<std::string>& search) {
    RunConditions page(status, workflowID, search);
    const auto texts = withReader([&](Database& db) {
        if (afterID) {
            // The stored queue time, not the decoded one, so equal times compare exactly.
            const double queued =
                db.queryFirst("SELECT queued_at FROM runs WHERE id = ?", {*afterID},
                              [](const Row& row) { return row.real(0); })
                    .value_or(afterQueuedAt.referenceSeconds());
            // The first term is a range on the queue-time index; an OR alone would scan.
            page.conditions.emplace_back("queued_at <= ? AND (queued_at < ? OR id < ?)");
            page.values.emplace_back(queued);
            page.values.emplace_back(queued);
            page.values.emplace_back(*afterID);
        }
        page.values.emplace_back(std::max<std::int64_t>(limit, 0));
        return db.query("SELECT json FROM runs " + page.where() + "ORDER BY queued_at DESC, id DESC LIMIT ?",
                        page.values, jsonColumn);
    });
    return decodeAll<RunRecord>(texts, "run");
}

std::vector<RunRecord> TARQStore::activeRuns() {
    static const std::string query = "SELECT json FROM runs WHERE " + unfinishedPredicate() +
                                     " ORDER BY queued_at DESC, id DESC";
    const auto texts = withReader([&](Database& db) { return db.query(query, {}, jsonColumn); });
    return decodeAll<RunRecord>(texts, "run");
}

bool TARQStore::deleteRun(const std::string& id) {
    const bool deleted = withDatabase([&](Database& db) {
        return db.transaction([&] {
            db.run("DELETE FROM events WHERE run_id = ?", {id});
            db.run("DELETE FROM receipts WHERE run_id = ?", {id});
            return db.run("DELETE FROM runs WHERE id = ?", {id}) > 0;
        });
    });
    m_hub.publish(StoreChange::run(id));
    return deleted;
}

std::vector<RunRecord> TARQStore::markInterruptedRuns(Date olderThan, ExpiredOwners expired) {
    static const std::string query =
        "SELECT json FROM runs WHERE " + unfinishedPredicate() + " AND updated_at < ?1 AND " +
        ownerGonePredicate(2, 3) +
        " AND (owner IS NULL OR owner NOT IN (SELECT value FROM json_each(?4))) ORDER BY queued_at";
    // The same question asked of a reader, the ended owners' rows still in place:
    // most looks find nothing, and the watch of a live process then takes no write lock.
    static const std::string anyGone =
        "SELECT 1 FROM runs WHERE " + unfinishedPredicate() + " AND updated_at < ?1 AND (" +
        ownerGonePredicate(2, 3) + " OR owner IN (SELECT value FROM json_each(?5))) AND " +
        "(owner IS NULL OR owner NOT IN (SELECT value FROM json_each(?4))) LIMIT 1";
    const Date time = now();
    const Date wallTime = Date::now();
    const bool found = withReader([&](Database& db) {
        const std::string spared = expired == ExpiredOwners::unlessTheirProcessRuns
                                       ? ownersWhoseProcessRuns(db)
                                       : std::string("[]");
        JSONValue::Array ended;
        for (auto& id : ownersOfThisMachine(db, true))
            ended.emplace_back(std::move(id));
        return db.queryFirst(anyGone,
                             {olderThan.referenceSeconds(), m_ownerID, wallTime.referenceSeconds(),
                              spared, JSONValue(std::move(ended)).serialized()},
                             [](const Row&) { return true; })
            .value_or(false);
    });
    if (!found)
        return {};
    const auto changed = withDatabase([&](Database& db) {
        return db.transaction([&] {
            forgetEndedOwners(db);
            const std::string spared = expired == ExpiredOwners::unlessTheirProcessRuns
                                           ? sparedByTheWatch(db, wallTime)
                                           : std::string("[]");
            auto runs = decodeAll<RunRecord>(
                db.query(query,
                         {olderThan.referenceSeconds(), m_ownerID, wallTime.referenceSeconds(),
                          spared},
                         jsonColumn),
                "run");
            for (auto& run : runs) {
                const RunStatus was = run.status;
                run.status = RunStatus::recoveryRequired;
                if (!run.errorSummary)
                    run.errorSummary = fmt::format(
                        "Interrupted while {}: the process running it stopped before it finished.",
                        enumName(was));
            }
            std::erase_if(runs, [&](const RunRecord& run) {
                return !writeUnfinishedRunRow(db, runRow(run, time, m_ownerID));
            });
            return runs;
        });
    });
    for (const auto& run : changed)
        m_hub.publish(StoreChange::run(run.id));
    return changed;
}

std::string TARQStore::sparedByTheWatch(Database& db, Date wallTime) {
    JSONValue::Array ids;
    for (auto& id : ownersOfThisMachine(db, false))
        ids.emplace_back(std::move(id));
    // Another pid space's /proc is not ours to read: only a heartbeat missed
    // for a whole lease while this store watched tells such an owner gone, so
    // a wall clock that jumped (a suspend) does not.
    const auto space = platform::currentPidSpace();
    const auto unseen = db.query(
        "SELECT id, expires_at FROM owners WHERE expires_at <= ?1 AND "
        "(pid IS NULL OR pid_space IS NULL OR pid_space IS NOT ?2)",
        {wallTime.referenceSeconds(), orNull(space)},
        [](const Row& row) { return std::pair(row.text(0), row.real(1)); });
    const Date time = now();
    std::map<std::string, UnseenOwner> seen;
    for (const auto& [id, expiresAt] : unseen) {
        auto found = m_unseenExpired.find(id);
        UnseenOwner owner{expiresAt, time};
        if (found != m_unseenExpired.end() && found->second.expiresAt == expiresAt)
            owner = found->second;
        if (time.referenceSeconds() - owner.firstSeen.referenceSeconds() < kOwnerLeaseSeconds)
            ids.emplace_back(id);
        seen.emplace(id, owner);
    }
    m_unseenExpired = std::move(seen); // renewed or gone rows are forgotten
    return JSONValue(std::move(ids)).serialized();
}

bool TARQStore::claimRun(const std::string& id) {
    static const std::string statement =
        "UPDATE runs SET owner = ?1 WHERE id = ?2 AND ended_at IS NULL AND status IN (" +
        nonTerminalList() + ",'RECOVERY_REQUIRED') AND " + ownerGonePredicate(1, 3);
    const Date wallTime = Date::now();
    return withDatabase([&](Database& db) {
        return db.transaction([&] {
            forgetEndedOwners(db);
            return db.run(statement, {m_ownerID, id, wallTime.referenceSeconds()}) > 0;
        });
    });
}

bool TARQStore::releaseRun(const std::string& id) {
    return withDatabase([&](Database& db) {
        return db.run("UPDATE runs SET owner = NULL WHERE id = ? AND owner = ?", {id, m_ownerID}) >
               0;
    });
}

void TARQStore::saveReceipt(const RunReceipt& receipt) {
    const std::string json = Redactor::shared().redactStrings(encodeJSON(receipt)).serialized();
    const Date time = now();
    const std::vector<SQLValue> row{receipt.runID, time.referenceSeconds(), json};
    EmittedEvent::commit(*this, [&](Database& db) {
        db.run("INSERT INTO receipts(run_id, saved_at, json) VALUES(?,?,?) ON CONFLICT(run_id) DO "
               "UPDATE SET saved_at=excluded.saved_at, json=excluded.json",
               row);
    });
    m_hub.publish(StoreChange::run(receipt.runID));
}

std::optional<RunReceipt> TARQStore::receipt(const std::string& runID) {
    const auto json = firstJSON("SELECT json FROM receipts WHERE run_id = ?", runID);
    return json ? std::optional(decode<RunReceipt>(*json)) : std::nullopt;
}

void TARQStore::markBackupCopy(const std::filesystem::path& copy, Date takenAt) {
    static const std::string unfinished =
        "SELECT json FROM runs WHERE " + unfinishedPredicate() + " ORDER BY queued_at";
    Database db(copy.string(), kBusyTimeoutMs);
    db.transaction([&] {
        // Going in the store copied; in the copy nothing carries them on.
        auto runs = decodeAll<RunRecord>(db.query(unfinished, {}, jsonColumn), "run");
        JSONValue::Array ids;
        for (auto& run : runs) {
            const RunStatus was = run.status;
            run.status = RunStatus::recoveryRequired;
            if (!run.errorSummary)
                run.errorSummary = fmt::format("Interrupted while {} in the backup put back here: "
                                               "it was taken before the run finished.",
                                               enumName(was));
            writeRunRow(db, run, takenAt, {});
            ids.emplace_back(run.id);
        }
        // The processes and the scheduler of the store copied are not this copy's.
        db.run("UPDATE runs SET owner = NULL");
        db.run("DELETE FROM owners");
        db.run("DELETE FROM leases");
        DocumentTable(db).upsert(kBackupMarkCollection, kBackupMarkID, takenAt, takenAt,
                                 JSONValue::object({{"takenAt", takenAt.referenceSeconds()},
                                                    {"interruptedRunIDs", JSONValue(std::move(ids))}}));
    });
}

std::optional<TARQStore::RestoredBackup> TARQStore::takeBackupMark() {
    std::optional<std::string> text;
    try {
        text = withDatabase([&](Database& db) {
            return db.transaction([&] {
                DocumentTable table(db);
                auto json = table.json(kBackupMarkCollection, kBackupMarkID);
                if (json)
                    table.remove(kBackupMarkCollection, kBackupMarkID);
                return json;
            });
        });
    } catch (const std::exception& error) {
        // The copy still says what it holds; only the start's message is lost.
        Logger{"persistence"}.error("the mark of a restored backup was not read: {}", error.what());
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    RestoredBackup restored;
    try {
        const auto mark = JSONValue::parse(*text);
        if (const auto* taken = mark.find("takenAt"))
            restored.takenAt = Date::fromReferenceSeconds(taken->doubleValue().value_or(0));
        if (const auto* ids = mark.find("interruptedRunIDs"); ids && ids->asArray())
            for (const auto& id : *ids->asArray())
                if (auto value = id.stringValue())
                    restored.interruptedRunIDs.push_back(std::move(*value));
    } catch (const std::exception& error) {
        Logger{"persistence"}.error("the mark of a restored backup is unreadable: {}", error.what());
    }
    return restored;
}

} // namespace tarq::persistence
