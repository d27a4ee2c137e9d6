#pragma once

#include "persistence/ChangeHub.h"
#include "persistence/DailyUsage.h"
#include "persistence/Database.h"
#include "persistence/ReadConnections.h"
#include "persistence/StoreBundle.h"
#include "persistence/StoreError.h"
#include "persistence/StorePlace.h"
#include "persistence/WorkflowRow.h"

#include "core/Coding.h"
#include "core/Date.h"
#include "core/PermissionGrant.h"
#include "core/RunEvent.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include "core/RunStatus.h"
#include "core/SecurityContracts.h"

#include "platform/CrossProcessSignal.h"
#include "platform/FileLock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::persistence {

class LogCheckpointer;

// The one object through which the system reads and writes its database file
// ("tarq.sqlite" in the data folder). The application and the background agent
// each open one over the same file; the write-ahead log, a 5 s busy timeout and
// immediate transactions let them share it. Operations run one at a time under
// the store's lock and may be called from any thread; a change notice is
// published after its write committed. url(), recoveryNote() and
// quarantinedFile() never change and need no lock. Operations throw
// SQLiteError for database failures and StoreError for the store's own checks;
// a failed operation publishes nothing. Every time stored is seconds since
// 2001-01-01 UTC, read from the store's clock once per operation.
//
// Each store is an owner of runs, named by ownerID(): it keeps a liveness row
// that a background heartbeat renews while the store is open and that goes
// with it, so another process can tell a run still executing somewhere from
// one whose process stopped. The row also names the store's process (pid,
// start time, boot and pid namespace): once that process has ended, another
// process on the same machine counts the owner as gone at once, without
// waiting for the row to expire. As a RunEventSink it never throws; as a
// GrantStoring only saving a grant never throws (see those operations).
class TARQStore : public RunEventSink, public GrantStoring {
public:
    // The cross-process signal other processes listen to for store changes.
    static constexpr const char* changeSignalName = "tarqapp.automation.store.changed";
    static constexpr int kBusyTimeoutMs = 5000;
    // An owner whose liveness row was not renewed for this long is gone (one
    // whose process is seen to have ended is gone before).
    static constexpr double kOwnerLeaseSeconds = 60;
    static constexpr std::chrono::seconds kOwnerHeartbeat{15};
    // How long opening waits for another process that is setting a damaged
    // file aside (which checks the whole file first).
    static constexpr std::chrono::milliseconds kRecoveryWait{60'000};
    // How long opening waits for other stores to close a damaged file before
    // it gives up setting it aside.
    static constexpr std::chrono::milliseconds kQuarantineWait{kBusyTimeoutMs};

    // Opens or creates the database at `url`, creating its folder: checks its
    // integrity, switches on the write-ahead log and migrates it to the current
    // schema. A damaged file (or one that is not a database) is set aside with
    // its "-wal" and "-shm" files under its name + ".corrupt-" + local time
    // "yyyyMMdd-HHmmss" (then "-2", "-3" … when taken), a new empty database
    // takes its place and recoveryNote() says so. Changes are posted to other
    // processes through folderSignal(url): every store of the file hears them,
    // whatever the environment of its process.
    //
    // Stores over one file coordinate through the lock file beside it (name +
    // ".lock"): each holds it shared while open; a damaged file is set aside
    // only under the exclusive lock, so only when no other store has it open,
    // and never while another is opening it; processes that found it damaged
    // take turns (a second lock in the file), so it is set aside once. Opening
    // waits up to kRecoveryWait for a process setting the file aside (then
    // throws a busy SQLiteError); a damaged file that other stores keep open
    // for longer than kQuarantineWait is left in place and its damage thrown.
    //
    // Throws std::filesystem::filesystem_error when the folder or the lock file
    // cannot be made or the file not moved, StoreError::NewerSchema for a newer
    // file (left unmodified), and SQLiteError otherwise (a busy file included:
    // only damage leads to recovery).
    explicit TARQStore(const std::filesystem::path& url);
    // The same, posting through `signal` instead (none: never posts).
    TARQStore(const std::filesystem::path& url, std::shared_ptr<platform::CrossProcessSignal> signal);

    // The signal of the stores of the database file at `url`: signal files in
    // its folder, so processes meet through the data folder itself.
    static std::shared_ptr<platform::CrossProcessSignal>
    folderSignal(const std::filesystem::path& url);

    // A store over a private in-memory database at the current schema; its
    // changes never reach other processes.
    static std::unique_ptr<TARQStore> inMemory();

    // Stops the heartbeat and deletes this owner's liveness row, so the runs it
    // left unfinished count as interrupted at once; finishes every changes()
    // stream. A cross-process post still pending is sent.
    ~TARQStore() override;
    TARQStore(const TARQStore&) = delete;
    TARQStore& operator=(const TARQStore&) = delete;

    // The database file; nothing for the in-memory store.
    const std::optional<std::filesystem::path>& url() const noexcept { return m_url; }
    // Set when a damaged file was set aside while opening: a warning for the user.
    const std::optional<std::string>& recoveryNote() const noexcept { return m_recoveryNote; }
    // Where the damaged file went.
    const std::optional<std::filesystem::path>& quarantinedFile() const noexcept {
        return m_quarantinedFile;
    }
    // SQLite's words for the damage that had the file set aside (the
    // integrity check's output), for a details view; nothing otherwise.
    const std::optional<std::string>& recoveryCause() const noexcept { return m_recoveryCause; }
    // Whether opening made the database file new: none was there (or an empty
    // one), or a damaged one was set aside. A file a person put in place is
    // not new; nothing for the in-memory store.
    bool madeNewFile() const noexcept { return m_madeNewFile; }

    // Whether the data folder, the database file or its lock file is no
    // longer where this store opened it; nothing while they are, and for the
    // in-memory store. Meanwhile every write but the store's own liveness
    // throws MovedAwayError, writing nothing, until they are back. Callable
    // from any thread; takes no lock.
    std::optional<MovedAway> movedAway() const;
    // A backup (see backup()) opened as the database in use, as after a
    // restore: when it was taken and the runs it held as going then, which
    // the copy keeps marked interrupted. Told by the first store to open the
    // file, which removes the copy's mark; nothing otherwise.
    struct RestoredBackup {
        Date takenAt;
        std::vector<std::string> interruptedRunIDs; // oldest queued first
        bool operator==(const RestoredBackup&) const = default;
    };
    const std::optional<RestoredBackup>& restoredBackup() const noexcept {
        return m_restoredBackup;
    }

    // A new subscription to this store's change notices; see ChangeStream.
    ChangeStream changes() { return m_hub.stream(); }

    // Deliveries of changeSignalName, posted by any store of any process
    // (this one included); see SignalStream. `signal` must outlive the stream.
    static SignalStream crossProcessChanges(platform::CrossProcessSignal& signal);
    // The same over this store's own signal, which the stream keeps; a store
    // that does not post (in memory) gives a stream that never delivers.
    SignalStream crossProcessChanges();

    // Moves `file` (and its "-wal" and "-shm" files, when there) aside as
    // described for the constructor, with the stamp of `now`; the new path.
    // Throws std::filesystem::filesystem_error when the file cannot be moved; a
    // sidecar that cannot be moved stays where it is.
    static std::filesystem::path quarantine(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now);

    // Where operations read the current time; the wall clock unless replaced.
    // Set it before the store is shared between threads. Owner liveness
    // always follows the wall clock, which every process shares.
    using Clock = std::function<Date()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // ---- JSON form of stored documents: sorted keys, unescaped slashes, dates
    // as seconds since 2001. Failures throw StoreError::Encoding.
    template <class T> static std::string encode(const T& value);
    template <class T> static T decode(const std::string& text);
    // The texts that decode, in order; each one that does not is logged
    // ("unreadable <what> row skipped: <why>") and left out.
    template <class T>
    static std::vector<T> decodeAll(const std::vector<std::string>& texts, std::string_view what);

    // ---- Document collections: JSON documents addressed by (collection, id),
    // compared byte for byte. A write publishes StoreChange::Collection. Every
    // write of a document, here and below, stores it with each string (member
    // names included) passed through the shared redactor, so it reads back
    // with «redacted» wherever it held a secret (DocumentTable::storedText).

    // Inserts or replaces; the first put of a key sets its creation time, every
    // put its update time. Throws StoreError::InvalidArgument "collection and id
    // cannot be empty" (checked first) and StoreError::Encoding.
    template <class T>
    void put(const T& value, const std::string& collection, const std::string& id);
    // As put, but keeps a stored document whose number at `orderKey` (a
    // top-level member) is greater than the new one's, in one statement: an
    // older write never replaces a newer one. A stored document without that
    // number, or not JSON, is replaced. True when written (and published).
    // Throws StoreError::InvalidArgument when the value has no number there.
    template <class T>
    bool putIfNotOlder(const T& value, const std::string& collection, const std::string& id,
                       std::string_view orderKey);
    // Nothing when absent; StoreError::Encoding when the document is not a T.
    template <class T> std::optional<T> get(const std::string& collection, const std::string& id);
    // The documents that decode as T (others logged and skipped), newest update
    // first, and the later inserted first among equal update times.
    template <class T> std::vector<T> all(const std::string& collection);
    // True (and published) when a document was removed.
    bool remove(const std::string& collection, const std::string& id);
    // Every document of the collection, undecodable ones included.
    std::int64_t count(const std::string& collection);
    // The collections that hold documents, ascending by byte.
    std::vector<std::string> collections();

    // ---- Documents of several collections written together, in one
    // transaction, so that no reader (in this process or another) finds one
    // of them without the others: each is put as put() does, or removed
    // where it has no document. Throws as put() does, before anything is
    // written for an empty collection or id; a failure writes none of them.
    // Publishes StoreChange::Collection of each collection written.
    struct DocumentWrite {
        std::string collection;
        std::string id;
        std::optional<JSONValue> document;
    };
    void writeDocuments(const std::vector<DocumentWrite>& writes);

    // ---- A collection read and written in one transaction
    // (TARQStoreDocumentUpdates): for a check and the write it decides, such
    // as a queue's "add unless the key is taken" or "claim the next item",
    // which no other writer, in this process or another, may come between.
    struct CollectionDocument {
        std::string id;
        std::string json;
        bool operator==(const CollectionDocument&) const = default;
    };
    using DocumentUpdate =
        std::function<std::vector<CollectionDocument>(const std::vector<CollectionDocument>&)>;
    // Hands `decide` every document of the collection (in all()'s order) and
    // puts the documents it returns, inside one immediate transaction. `decide`
    // runs under the store's lock and must not call the store; what it throws
    // rolls everything back and reaches the caller. Throws
    // StoreError::InvalidArgument for an empty collection or id (checked
    // before anything is written). Publishes StoreChange::Collection when it
    // wrote; gives the number of documents written.
    std::size_t updateDocuments(const std::string& collection, const DocumentUpdate& decide);

    // ---- Journals: a document that changes often in small steps (a run's
    // checkpoint) kept as a base document and numbered entries, each the
    // change from the state before it, so that a write costs what changed
    // rather than the whole. The base is the document `id` of `collection`,
    // with a whole number at its top-level member `orderKey`; entry n is the
    // document of `entryCollection` under `id` + "#" + n in 19 digits. The
    // head is the number of the last entry, or the base's when there is none.
    // The store does not look into entries: readers apply them to the base.
    // Each write is one transaction, so processes sharing the file never
    // interleave inside one, and publishes StoreChange::Collection of every
    // collection it changed.
    struct JournalAddress {
        std::string collection;      // of the base
        std::string entryCollection; // of the entries
        std::string id;              // of the base; entries are named after it
        std::string orderKey;        // the base's number
    };
    template <class Base, class Entry> struct Journal {
        Base base;
        std::vector<Entry> entries; // ascending by number
    };

    // Makes `base` the journal's base and drops the entries at or below its
    // number, unless the head is higher: an older state never replaces a
    // newer one, an equal one does. A stored base without a number is
    // replaced. True when written. Throws StoreError::InvalidArgument for an
    // empty collection or id, or a base without a number (0 or more) at
    // orderKey; StoreError::Encoding.
    template <class T> bool putJournalBase(const T& base, const JournalAddress& journal);
    // Appends `entry` as number `number` when the journal has a base and its
    // head is `after`; otherwise writes nothing. Gives the number of the
    // journal's first entry once appended, so that a caller can tell how long
    // the journal has grown and fold it into a new base. Throws
    // StoreError::InvalidArgument unless 0 <= after < number.
    //
    // `events` are stored first in the same transaction, each numbered as
    // append numbers it, whether or not the entry is appended: a run's events
    // and the checkpoint change they led to commit together or not at all.
    // Publishes StoreChange::Events for their runs.
    template <class T>
    std::optional<std::int64_t> appendJournalEntry(const T& entry, const JournalAddress& journal,
                                                   std::int64_t after, std::int64_t number,
                                                   const std::vector<RunEvent>& events = {});
    // The base and the entries after it, as one statement read them; nothing
    // without a base. StoreError::Encoding when the base is not a Base; an
    // entry that is not an Entry is logged and left out.
    template <class Base, class Entry>
    std::optional<Journal<Base, Entry>> journal(const JournalAddress& journal);
    // Removes the base and every entry; true when there was anything.
    bool removeJournal(const JournalAddress& journal);

    // ---- Workflows and numbered versions. Writes publish StoreChange::Workflow
    // after they committed.

    // Creates the workflow at version 1; adds a version numbered after the
    // highest when source or format differ from the current version's;
    // otherwise only renames (or writes nothing). Gives the version the
    // workflow now stands at. Publishes on every success. Throws
    // StoreError::InvalidArgument "workflowID cannot be empty" or "format must
    // be yaml or json (got <format>)".
    std::int64_t saveWorkflowVersion(const std::string& workflowID, const std::string& name,
                                     const std::string& source, const std::string& format,
                                     const std::string& note);
    // The same on top of `seenVersion`, the version the source was edited
    // from (none: over whatever stands): when the workflow stands at another
    // one and the source differs from that one's, nothing is written (nor
    // published) and the version it stands at is the error. The check and the
    // write are one transaction, so a version another process stored a moment
    // before is never written over unseen. A workflow that no longer exists
    // is created again.
    std::expected<std::int64_t, UnseenVersion>
    saveWorkflowVersion(const std::string& workflowID, const std::string& name,
                        const std::string& source, const std::string& format,
                        const std::string& note, std::optional<std::int64_t> seenVersion);
    // Creates the workflow at version 1, checking in the same transaction that
    // no workflow has the id (whichever process made it). True when created
    // (and published); false, with nothing written, when the id is taken.
    // Throws like saveWorkflowVersion.
    bool createWorkflow(const std::string& workflowID, const std::string& name,
                        const std::string& source, const std::string& format,
                        const std::string& note);
    // Inserts one version row as it stands; SQLiteError for an existing number or
    // an unknown workflow. Publishes nothing.
    void insertVersion(const WorkflowVersionRow& row);
    std::optional<WorkflowRow> workflow(const std::string& id);
    // Marks `version` as published, or clears the mark without one. Throws
    // StoreError::NotFound "Workflow <id>" or "Version <n> of workflow <id>".
    void publish(const std::string& workflowID, std::optional<std::int64_t> version);
    // Latest update first, then by id.
    std::vector<WorkflowRow> workflows();
    // Highest version first.
    std::vector<WorkflowVersionRow> workflowVersions(const std::string& workflowID);
    // That version, or the current one when none is given.
    std::optional<WorkflowVersionRow>
    workflowVersion(const std::string& workflowID,
                    std::optional<std::int64_t> version = std::nullopt);
    std::optional<std::string> workflowSource(const std::string& workflowID,
                                              std::optional<std::int64_t> version = std::nullopt);
    // Removes the workflow with its versions (runs and documents stay). True,
    // and published, when it existed.
    bool deleteWorkflow(const std::string& id);

    // ---- Runs, their timelines and receipts. A run row keeps the whole record
    // as JSON beside columns copied from it for filtering and sums. Run writes
    // publish StoreChange::Run, event appends StoreChange::Events.

    // Inserts or overwrites the run row (updated now) and publishes. The store
    // that first saves a run owns it; later saves keep the owner. The record
    // is stored with every string but its id redacted by the shared redactor.
    void saveRun(const RunRecord& run);
    // The same write at `updatedAt`, publishing nothing.
    void writeRun(const RunRecord& run, Date updatedAt);
    // The executing store's own progress or end of a run: written (updated
    // now, published) only over a row still unfinished (a live status and no
    // end time), the state it moves from, or as a new row. False, writing
    // nothing but the run's usage, when another store ended it or marked it
    // interrupted meanwhile, which then stands.
    bool advanceRun(const RunRecord& run);
    // Nothing when absent; StoreError::Encoding when the row does not decode.
    std::optional<RunRecord> run(const std::string& id);
    // A page of runs, newest queue time first, then by id descending. Filters
    // join with AND: a status, a workflow id, and a search text matched
    // literally (after trimming white space and line breaks; nothing left
    // means no filter) inside the title or error summary, ignoring the case of
    // ASCII letters. A negative limit or offset counts as 0. Unreadable rows
    // are logged and skipped, so a page may come short.
    std::vector<RunRecord> runs(std::int64_t limit, std::int64_t offset,
                                std::optional<RunStatus> status = std::nullopt,
                                const std::optional<std::string>& workflowID = std::nullopt,
                                const std::optional<std::string>& search = std::nullopt);
    // The page that follows the run `afterID` in the same order and with the
    // same filters (none: the first page). Each page costs the same however
    // deep it is, and runs added or deleted above it shift nothing. When that
    // run was deleted meanwhile, the page follows `afterQueuedAt` instead.
    std::vector<RunRecord> runsAfter(std::int64_t limit, const std::optional<std::string>& afterID,
                                     Date afterQueuedAt, std::optional<RunStatus> status = std::nullopt,
                                     const std::optional<std::string>& workflowID = std::nullopt,
                                     const std::optional<std::string>& search = std::nullopt);
    // Unfinished runs (non-terminal status and no end time), newest queued first.
    std::vector<RunRecord> activeRuns();
    // Deletes the run with its events and receipt in one transaction; true when
    // a run row was deleted. Publishes in either case.
    bool deleteRun(const std::string& id);
    // Sets RECOVERY_REQUIRED on every unfinished run updated before
    // `olderThan` whose owner is gone (its liveness row expired or deleted, its
    // process on this machine ended, or it never had one), never on this
    // store's own runs; a run without an error summary gets "Interrupted while
    // <STATUS>: the process running it stopped before it finished.". All or
    // nothing; publishes each changed id after the commit, oldest queued
    // first, and returns those runs. The rows of ended owners are deleted.
    //
    // With ExpiredOwners::unlessTheirProcessRuns (the watch of a process that
    // has been running a while) an owner whose row expired still counts as
    // live while its process on this machine runs: after a suspend the wall
    // clock is ahead of every heartbeat, and a run still executing must not
    // be taken for interrupted then. An owner whose process it cannot look at
    // (another pid namespace or a container, or a row naming no process) is
    // judged by its heartbeat alone: gone once its expired row has stayed
    // unrenewed for kOwnerLeaseSeconds more of this store's time since the
    // watch first saw it expired. At start every expired owner is gone.
    enum class ExpiredOwners { gone, unlessTheirProcessRuns };
    std::vector<RunRecord> markInterruptedRuns(Date olderThan,
                                               ExpiredOwners expired = ExpiredOwners::gone);

    // This store's owner id: a fresh UUID for every store.
    const std::string& ownerID() const noexcept { return m_ownerID; }
    // Makes this store the owner of an unfinished run (a terminal status other
    // than RECOVERY_REQUIRED, or an end time, is finished) whose owner is gone,
    // in one transaction: true when taken. False when the run is absent or
    // finished, or when a live owner has it, this store included, so a run
    // already executing is never resumed a second time. Publishes nothing.
    bool claimRun(const std::string& id);
    // Gives up this store's ownership of the run, so that another store may
    // claim it; true when this store owned it.
    bool releaseRun(const std::string& id);

    // Stores the event as its run's next: seq is worked out inside the
    // inserting statement (1 for a run's first event, whether or not the run
    // row exists), so concurrent writers never share or skip a number. The
    // event's own seq is ignored. Its text and data are stored redacted by
    // the shared redactor. Returns the stored event; publishes.
    RunEvent append(const RunEvent& event);
    // append, for runs, with the events that concurrent writers emit at the
    // same moment committed together in one transaction
    // (TARQStoreEventGroups): returns once its event is stored (or given up).
    // A busy file is tried up to kEmitAttempts times, then a failure is
    // logged ("event <kind> of run <id> was not stored: <why>"), never thrown;
    // a group that fails otherwise is retried one event at a time, so one bad
    // event does not take the others with it.
    void emit(const RunEvent& event) override;
    // emit for a run's batch: the events join one group together, in order,
    // and a group that fails is retried one event at a time as for emit.
    void emitAll(const std::vector<RunEvent>& events) override;
    // Stores the events in one transaction, each numbered as append numbers
    // it, in the given order; publishes once per run after the commit.
    std::vector<RunEvent> appendAll(const std::vector<RunEvent>& events);
    static constexpr int kEmitAttempts = 3;
    // Up to `limit` events of the run after `afterSeq`, in seq order (a
    // negative limit counts as 0), of `kind` only when given. Rows of an
    // unknown kind are left out; data that is not JSON reads as null.
    std::vector<RunEvent> events(const std::string& runID, std::int64_t afterSeq,
                                 std::int64_t limit,
                                 std::optional<RunEvent::Kind> kind = std::nullopt);
    std::int64_t eventCount(const std::string& runID);
    // Inserts or replaces the run's one receipt (saved now), every string
    // redacted by the shared redactor; publishes StoreChange::Run for its run.
    void saveReceipt(const RunReceipt& receipt);
    // Nothing when absent; StoreError::Encoding when it does not decode.
    std::optional<RunReceipt> receipt(const std::string& runID);

    // ---- Permission grants. Reads and revocations throw SQLiteError, so the
    // policy engine never takes a failed revocation for a done one; a failed
    // save is logged and lost, and publishes nothing. A row whose capability
    // kind, tier or scope kind is not known is left out of every list,
    // silently.

    // Every readable grant, revoked and expired ones included, by creation
    // time, then id.
    std::vector<PermissionGrant> allGrants() override;
    // writeGrant, then StoreChange::Grants. Logs "grant <id> was not stored:
    // <why>" and answers false on a failure.
    bool saveGrant(const PermissionGrant& grant) override;
    // revokeStoredGrant.
    void revokeGrant(const std::string& id, Date at) override;
    // revokeAllStoredGrants.
    void revokeAllGrants(Date at) override;

    // The throwing form of saveGrant. Inserts the grant or replaces every
    // column of the one with its id. Publishes nothing.
    void writeGrant(const PermissionGrant& grant);
    // Stamps `at` on the grant with this id unless it is revoked already (the
    // first revocation time stays); true when a row changed. Publishes
    // StoreChange::Grants once the statement ran, whether or not it changed a row.
    bool revokeStoredGrant(const std::string& id, Date at);
    // The same for every grant not revoked yet, in one statement; how many were.
    std::int64_t revokeAllStoredGrants(Date at);
    // Deletes the grants revoked or expired strictly before `before`; how
    // many. Publishes StoreChange::Grants when that is above 0.
    std::int64_t deleteInactiveGrants(Date before);

    // ---- Named leases: one holder at a time across processes, for jobs that
    // must not run twice. A lease expired at or before now is free.

    // Takes a free or expired lease, or renews one `owner` holds (keeping its
    // acquisition time); the expiry becomes now + ttlSeconds. False when
    // another owner holds it. Throws StoreError::InvalidArgument "lease name,
    // owner and a positive ttl are required" for an empty name or owner, or a
    // ttl that is not a finite number above 0.
    bool acquireLease(const std::string& name, const std::string& owner, double ttlSeconds);
    // True when `owner`'s row (expired or not) was deleted.
    bool releaseLease(const std::string& name, const std::string& owner);
    // The holder of the unexpired lease.
    std::optional<std::string> leaseOwner(const std::string& name);
    // When the unexpired lease runs out unless renewed; nothing without one.
    std::optional<Date> leaseExpiry(const std::string& name);

    // What this store's connection has written since it opened: statements
    // that may write, and commits (see Database). For measuring.
    struct WriteCounts {
        std::uint64_t statements = 0;
        std::uint64_t commits = 0;
    };
    WriteCounts writeCounts();

    // ---- Usage statistics and maintenance.

    // Totals for each of the last `days` (at least 1) local calendar days,
    // oldest first, today last, by the queue time of runs. Days follow the
    // rules of `timeZone` (an IANA name such as "Europe/Berlin"; this
    // computer's zone when absent), daylight-saving changes included. Throws
    // StoreError::InvalidArgument for an unknown zone name.
    std::vector<DailyUsage> usageByDay(std::int64_t days,
                                       const std::optional<std::string>& timeZone = std::nullopt);
    // Runs per status, over all time or those queued in the last `sinceDays` ×
    // 24 hours; stored texts that are not run statuses are left out.
    std::map<RunStatus, std::int64_t>
    statusCounts(std::optional<std::int64_t> sinceDays = std::nullopt);
    // Writes a compacted, consistent copy of the database to a new file that
    // only its owner may read (mode 0600), creating its folder. The copy says
    // what is so of it once put back: its unfinished runs are marked
    // RECOVERY_REQUIRED ("Running when this backup was taken …"), free for any
    // store to claim, it names no live owner or lease holder, and it carries
    // a mark that restoredBackup() of the store that opens it reads. Throws
    // StoreError::FileExists when something is at `destination` (left alone),
    // std::filesystem::filesystem_error for the folder or the file, SQLiteError
    // for the copy, after which no file remains. The copy is written under a
    // hidden partial name beside `destination` (see isPartialBackup) and
    // renamed once whole, marked and synchronised, so a process ended at any
    // moment leaves nothing at `destination`; partial files of writers that
    // have ended are removed by the next backup into the same folder.
    void backup(const std::filesystem::path& destination);
    // Whether `file` is named as a backup still being written (or left by a
    // writer killed midway): never a backup to list or offer.
    static bool isPartialBackup(const std::filesystem::path& file);
    // The database file plus its write-ahead log; an unreadable file counts 0.
    std::int64_t databaseSizeBytes();
    // Deletes, with their events and receipts, the runs in a terminal status
    // (never one of the five live ones, even with an end time) whose end time (else start, else queue time) is
    // more than `olderThanDays` × 24 hours ago. Publishes StoreChange::Run for
    // each deleted id after the commit; gives their number.
    std::int64_t pruneRuns(std::int64_t olderThanDays);

    // ---- Export and import bundles.

    // The bundle of every workflow with its versions, sources and notes
    // scrubbed, and of every document (values scrubbed) except those of
    // `excludingCollections`, of sensitive collections and of local state.
    // Throws StoreError::Encoding "document <collection>/<id> is not valid JSON".
    MadeBundle makeBundle(const std::set<std::string>& excludingCollections,
                          const TextRedaction& redact);
    // Writes makeBundle's bundle to `to`, pretty-printed with sorted keys,
    // replacing the file atomically (mode 0600) and creating its folder.
    BundleSummary exportBundle(const std::filesystem::path& to,
                               const std::set<std::string>& excludingCollections,
                               const TextRedaction& redact);
    // Checks the whole file, then writes it in one transaction: new workflows
    // with their versions, for existing ones at most one new version; documents
    // that are absent (or all, with `overwriteDocuments`), never those of
    // sensitive or local-state collections; the
    // permission acceptance of each workflow whose content changed is removed,
    // so it is reviewed afresh. A schedule
    // already stored keeps its switch and its firing record; a new one arrives
    // switched off. Throws StoreError::InvalidBundle for a file that
    // is unreadable, foreign, newer or holds a workflow without a usable
    // version; SQLiteError rolls everything back. Publishes after the commit.
    BundleSummary importBundle(const std::filesystem::path& from, bool overwriteDocuments);
    // What importBundle(from, overwriteDocuments) would change now, with the
    // same checks and errors; writes nothing.
    BundlePreview previewBundle(const std::filesystem::path& from, bool overwriteDocuments);
    // Reads and checks the file as importBundle does and plans its import
    // against the store as it is now; writes nothing.
    PreparedImport prepareImport(const std::filesystem::path& from, bool overwriteDocuments);
    // Imports `prepared` as importBundle does, in one transaction, when the
    // store still holds what it was planned against. When it does not (a
    // save, another window, the background agent wrote meanwhile), writes
    // nothing and gives the plan made now, to be confirmed in its turn.
    // `progress` is told after each entry written; a stop requested before
    // the commit rolls everything back and throws CancellationError.
    std::expected<BundleSummary, PreparedImport>
    importPrepared(const PreparedImport& prepared, const ImportProgressCallback& progress = nullptr,
                   std::stop_token stop = {});

private:
    struct Opened {
        std::unique_ptr<Database> db;
        std::optional<std::string> note;
        std::optional<std::filesystem::path> quarantined;
        std::optional<platform::FileLock> lock; // held shared; none in memory
        std::optional<std::string> cause;
        bool madeNewFile = false;
    };

    TARQStore(Opened opened, std::optional<std::filesystem::path> url,
              std::shared_ptr<platform::CrossProcessSignal> signal);
    static Opened open(const std::filesystem::path& url);
    // The byte of the lock file whose exclusive lock gives a process its turn
    // to set a damaged file aside (byte 0 is the lock of open stores).
    static constexpr std::int64_t kRecoveryTurnByte = 1;
    static Opened recover(const std::filesystem::path& url, platform::FileLock lock,
                          const SQLiteError& damage);
    static std::unique_ptr<Database> openChecked(const std::string& path);
    // openChecked, with the damage of a damaged file as the error; other failures throw.
    static std::expected<std::unique_ptr<Database>, SQLiteError>
    openIfSound(const std::filesystem::path& url);

    // importPrepared; `asConfirmed` false: whatever the store holds now.
    std::expected<BundleSummary, PreparedImport>
    importPlanned(const PreparedImport& prepared, bool asConfirmed,
                  const ImportProgressCallback& progress, std::stop_token stop);

    void registerOwner();
    void heartbeatLoop(std::stop_token stop);
    void stopOwning() noexcept;

    // Runs `body` with the connection under the store's lock.
    template <class Body> auto withDatabase(Body&& body) {
        std::lock_guard lock(m_mutex);
        return body(*m_db);
    }
    // withDatabase for the store's own liveness rows, which are kept also
    // while its files are moved away, so that its runs are not taken for
    // interrupted meanwhile.
    template <class Body> auto withBookkeeping(Body&& body) {
        std::lock_guard lock(m_mutex);
        struct Mark {
            bool& flag;
            explicit Mark(bool& flag) : flag(flag) { flag = true; }
            ~Mark() { flag = false; }
        } mark(m_bookkeeping);
        return body(*m_db);
    }
    // Runs a `body` that only reads: on a read connection of a file store,
    // which neither waits for the store's lock nor holds it; else as withDatabase.
    template <class Body> auto withReader(Body&& body) {
        if (!m_readers)
            return withDatabase(std::forward<Body>(body));
        return m_readers->with(std::forward<Body>(body));
    }

    Date now() const { return m_clock(); }

    template <class T> static JSONValue encodeJSON(const T& value);
    static JSONValue parsedJSON(const std::string& text);
    static void logUnreadable(std::string_view what, const StoreError& error);

    void putJSON(const JSONValue& json, const std::string& collection, const std::string& id);
    bool putJSONIfNotOlder(const JSONValue& json, const std::string& collection,
                           const std::string& id, std::string_view orderKey);
    std::optional<std::string> getJSON(const std::string& collection, const std::string& id);
    // Column 0 of the first row `query` finds with `key` as its one parameter.
    std::optional<std::string> firstJSON(const std::string& query, const std::string& key);
    std::vector<std::string> allJSON(const std::string& collection);
    bool putJournalBaseJSON(const JSONValue& json, const JournalAddress& journal);
    std::optional<std::int64_t> appendJournalEntryJSON(const JSONValue& json,
                                                       const JournalAddress& journal,
                                                       std::int64_t after, std::int64_t number,
                                                       const std::vector<RunEvent>& events);
    // The base's text first, then the entries' texts; nothing without a base.
    std::optional<std::pair<std::string, std::vector<std::string>>>
    journalJSON(const JournalAddress& journal);
    // The backup's own state, written into the copy at `copy` (TARQStoreRuns).
    static void markBackupCopy(const std::filesystem::path& copy, Date takenAt);
    // Reads and removes the mark of a backup put in place.
    std::optional<RestoredBackup> takeBackupMark();
    // The owners the watch of a running process spares (a JSON array): those
    // whose process runs here, and those it cannot look at that have not yet
    // missed a whole lease under its eyes (see markInterruptedRuns).
    std::string sparedByTheWatch(Database& db, Date wallTime);

    const std::optional<std::filesystem::path> m_url;
    const std::optional<std::string> m_recoveryNote;
    const std::optional<std::filesystem::path> m_quarantinedFile;
    const std::optional<std::string> m_recoveryCause;
    const bool m_madeNewFile;
    const std::string m_ownerID;
    std::optional<RestoredBackup> m_restoredBackup; // set while opening
    Clock m_clock = &Date::now; // set before the store is shared
    // Owners whose process this one cannot look at (another pid namespace, a
    // container, an unnamed process), seen by the watch with an expired row:
    // that expiry, and when (store time) it was first seen. Guarded by m_mutex.
    struct UnseenOwner {
        double expiresAt = 0;
        Date firstSeen;
    };
    std::map<std::string, UnseenOwner> m_unseenExpired;

    std::optional<platform::FileLock> m_fileLock; // released after the database closes
    std::mutex m_mutex;                           // guards m_db: one operation at a time
    std::unique_ptr<Database> m_db;
    bool m_bookkeeping = false; // guarded by m_mutex: a liveness write under way
    std::unique_ptr<StorePlace> m_place; // file stores only
    // File stores only; goes before m_db, whose closing then checkpoints the log.
    std::unique_ptr<LogCheckpointer> m_checkpointer;
    // File stores only; closed before m_db, which then closes last.
    std::unique_ptr<ReadConnections> m_readers;

    ChangeHub m_hub;

    // Group commit of emitted events: writers queue here; the one that finds
    // no group in flight, or is handed the lead, commits everything queued
    // while the others wait.
    struct EmittedEvent;
    // Stores the redacted form of the event, with `data` its data encoded,
    // and gives it its sequence number.
    static void insertEvent(Database& db, RunEvent& event, const std::string& data);
    // StoreChange::Events once for each run among the stored events.
    void publishEvents(const std::vector<RunEvent>& stored);
    void joinGroup(std::span<const RunEvent> events);
    void commitGroup(std::vector<EmittedEvent*> group);
    void emitAlone(const RunEvent& event);
    std::mutex m_groupMutex; // guards the two members below
    std::vector<EmittedEvent*> m_groupQueue;
    bool m_groupInFlight = false;

    std::mutex m_heartbeatMutex; // only for the heartbeat's wait
    std::condition_variable_any m_heartbeatWake;
    std::jthread m_heartbeat; // file stores only; stopped first by the destructor
};

template <class T> JSONValue TARQStore::encodeJSON(const T& value) {
    try {
        return tarq::encode(value);
    } catch (const CodingError& error) {
        throw StoreError::encoding(error.what());
    }
}

template <class T> std::string TARQStore::encode(const T& value) {
    return encodeJSON(value).serialized();
}

template <class T> T TARQStore::decode(const std::string& text) {
    const JSONValue json = parsedJSON(text);
    try {
        return tarq::decode<T>(json);
    } catch (const CodingError& error) {
        throw StoreError::encoding(error.what());
    }
}

template <class T>
std::vector<T> TARQStore::decodeAll(const std::vector<std::string>& texts, std::string_view what) {
    std::vector<T> values;
    values.reserve(texts.size());
    for (const auto& text : texts) {
        try {
            values.push_back(decode<T>(text));
        } catch (const StoreError& error) {
            logUnreadable(what, error);
        }
    }
    return values;
}

template <class T>
void TARQStore::put(const T& value, const std::string& collection, const std::string& id) {
    if (collection.empty() || id.empty())
        throw StoreError::invalidArgument("collection and id cannot be empty");
    putJSON(encodeJSON(value), collection, id);
}

template <class T>
bool TARQStore::putIfNotOlder(const T& value, const std::string& collection, const std::string& id,
                              std::string_view orderKey) {
    if (collection.empty() || id.empty())
        throw StoreError::invalidArgument("collection and id cannot be empty");
    return putJSONIfNotOlder(encodeJSON(value), collection, id, orderKey);
}

template <class T>
std::optional<T> TARQStore::get(const std::string& collection, const std::string& id) {
    auto json = getJSON(collection, id);
    if (!json)
        return std::nullopt;
    return decode<T>(*json);
}

template <class T> std::vector<T> TARQStore::all(const std::string& collection) {
    return decodeAll<T>(allJSON(collection), collection + " document");
}

template <class T> bool TARQStore::putJournalBase(const T& base, const JournalAddress& journal) {
    return putJournalBaseJSON(encodeJSON(base), journal);
}

template <class T>
std::optional<std::int64_t> TARQStore::appendJournalEntry(const T& entry,
                                                          const JournalAddress& journal,
                                                          std::int64_t after, std::int64_t number,
                                                          const std::vector<RunEvent>& events) {
    return appendJournalEntryJSON(encodeJSON(entry), journal, after, number, events);
}

template <class Base, class Entry>
std::optional<TARQStore::Journal<Base, Entry>> TARQStore::journal(const JournalAddress& journal) {
    auto texts = journalJSON(journal);
    if (!texts)
        return std::nullopt;
    return Journal<Base, Entry>{
        decode<Base>(texts->first),
        decodeAll<Entry>(texts->second, journal.entryCollection + " document")};
}

} // namespace tarq::persistence
