#pragma once

#include "core/AuditEntry.h"
#include "core/Log.h"
#include "core/SecurityContracts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarq::security {

// The outcome of checking an audit file's chain.
struct AuditVerification {
    bool isValid = true;
    // Lines that passed every check before the first broken one; all lines when valid.
    std::int64_t verifiedEntries = 0;
    std::optional<std::int64_t> firstBrokenLine; // 1-based; absent when valid
    std::optional<std::string> reason;           // absent when valid

    // Named as actions: a factory taken for a member would compile and always be true.
    static AuditVerification makeValid(std::int64_t entries) { return {true, entries, {}, {}}; }
    static AuditVerification makeBroken(std::int64_t line, std::string reason) {
        return {false, line - 1, line, std::move(reason)};
    }

    bool operator==(const AuditVerification&) const = default;
};

// The audit trail: an append-only file of JSON lines, each holding the SHA-256
// of its entry chained to the hash of the line before it, so that removing,
// inserting, reordering or editing a line shows in verify(). Every line is
//     {"hash":"<64 hex>","prev":"<64 hex>","entry":<redacted entry>}\n
// where hash = SHA-256(prev + entry bytes) and the entry is compact JSON with
// sorted keys and its timestamp in milliseconds since 1970.
//
// Several processes may each hold an AuditLog over one file: an append takes
// an exclusive flock, catches up with what the others wrote and writes its
// line under the lock, so the chain stays linear. The sync to storage comes
// after the lock is let go, and appends of one object that meet share it: an
// append returns once a sync that began after its line was written has ended,
// and a sync that fails fails every append it covered, and those whose lines
// were written while it ran: it may have taken their pages with it, and the
// system reports a write-back error only once per open file, so a later sync
// would succeed over the lost lines. An append that finds no
// sync running makes its own; lines written while one runs are synced by the
// object's sync thread, which starts the next sync as soon as the last ends,
// so no waiting writer has to be scheduled first. Opening reads the file under
// a shared flock, so it never sees half of another process's line; and a
// catch-up re-reads an unterminated last line from its start, so a line that
// was incomplete when last seen is chained to once it is complete.
//
// Callable from any thread: appends of one object are serialised; the readers
// take no lock at all and may meet a line that is still being written
// (entries skips it, entryCount counts it, verify reports it). The file is
// never truncated, rotated or rewritten here.
class AuditLog final : public AuditSink {
public:
    // 64 "0" characters: the prev of a file's first line.
    static constexpr std::string_view genesisHash =
        "0000000000000000000000000000000000000000000000000000000000000000";

    // The three parts of a well-formed line, viewing into it.
    struct ParsedLine {
        std::string_view hash;
        std::string_view prev;
        std::string_view body; // the entry's bytes as stored
    };

    // Opens or creates `url` (mode 0600, its folder with any missing parents)
    // and finds the hash its next line chains to. Throws AuditLogError
    // ("cannot create …", "cannot open …", "cannot lock: …", "cannot read: …");
    // a path that is not a regular file (a pipe, a device) is refused with
    // "cannot open <path>: not a regular file".
    //
    // `syncFile` makes the file durable and gives 0 or the system's error
    // number; fdatasync unless given (tests put a failing or pausing one here).
    using SyncFile = std::function<int(int fd)>;
    explicit AuditLog(std::filesystem::path url, SyncFile syncFile = {});
    ~AuditLog() override;
    AuditLog(const AuditLog&) = delete;
    AuditLog& operator=(const AuditLog&) = delete;

    const std::filesystem::path& url() const noexcept { return m_url; }
    // Entries record() could not write.
    std::int64_t writeFailures() const noexcept { return m_writeFailures.load(); }
    // Syncs of the file to storage this object made; concurrent appends share one.
    std::uint64_t syncCount() const noexcept { return m_syncs.load(); }
    // Time those syncs took, and the time appends spent from writing their
    // line to returning: what durability costs the writers.
    std::chrono::nanoseconds syncTime() const noexcept {
        return std::chrono::nanoseconds(m_syncNanoseconds.load());
    }
    std::chrono::nanoseconds syncWaitTime() const noexcept {
        return std::chrono::nanoseconds(m_waitNanoseconds.load());
    }

    // append(); a failure is counted and logged, never reported.
    void record(const AuditEntry& entry) override;
    // Redacts the entry's detail and data with Redactor::shared(), then writes
    // it as one chained line and flushes it to storage. Throws AuditLogError;
    // after a failed write the file may end in a torn line, which the next
    // append steps past (it starts a fresh line and chains to the last good one).
    // A failed sync throws "cannot sync: …": the line stays in the chain, but
    // nothing says it reached storage.
    void append(const AuditEntry& entry);

    // The decodable entries among the last `limit` lines, oldest first: lines
    // that are malformed or do not decode are skipped but count against the
    // limit. Empty for a limit of 0 or less and when the file cannot be read.
    std::vector<AuditEntry> entries(std::int64_t limit) const;
    // Lines in the file, well-formed or not; 0 when it cannot be read.
    std::int64_t entryCount() const;
    // Checks every line in order and stops at the first that is malformed,
    // does not link to the one before, or does not match its hash. Lines
    // removed from the end are not detectable.
    AuditVerification verify() const;
    // Copies the file to `destination` under the shared lock, so the copy
    // never ends in a line a writer has half written: into a new file beside
    // it that only its owner may read (mode 0600), renamed over whatever is
    // there. Throws AuditLogError; the temporary file is gone after a failure.
    void copyTo(const std::filesystem::path& destination) const;

    // SHA-256 of `prev` followed by `body`, as 64 lower-case hex digits.
    static std::string hash(std::string_view prev, std::string_view body);
    // The parts of one line (without its line feed); absent when the line is
    // not in the format above (lower-case hex only; the body is not parsed).
    static std::optional<ParsedLine> parse(std::string_view line);

private:
    struct SyncWaiter;
    void refresh(); // needs m_mutex and the exclusive file lock
    // Returns once a sync that began after the waiter's line was written has
    // ended; throws that sync's failure.
    void syncThrough(SyncWaiter& waiter);
    // Syncs every line written so far and settles the appends it covered.
    // Needs `lock` on m_syncMutex and no sync running; lets it go meanwhile.
    void syncWritten(std::unique_lock<std::mutex>& lock);
    // The sync thread's body: syncs while lines wait, until stopped.
    void syncPending(std::stop_token stop);
    void rescan(std::int64_t from);

    std::filesystem::path m_url;
    SyncFile m_syncFile;
    int m_fd = -1; // open from construction to destruction; positioned reads only
    Logger m_logger{"audit"};
    std::atomic<std::int64_t> m_writeFailures{0};

    std::mutex m_mutex; // serialises appends and guards the tail state below
    // Bytes of the file accounted for (read or written by us).
    std::int64_t m_knownSize = 0;
    // Where the unterminated last line starts; m_knownSize when the accounted
    // bytes end with a line feed. A catch-up reads from here.
    std::int64_t m_tailStart = 0;
    // Hash of the last well-formed line accounted for.
    std::string m_lastHash{genesisHash};
    bool m_endsWithNewline = true;
    std::uint64_t m_linesWritten = 0; // by this object; under m_mutex and m_syncMutex

    mutable std::mutex m_countMutex; // guards the two below
    // The terminated lines entryCount counted and the bytes they span.
    mutable std::int64_t m_countedBytes = 0;
    mutable std::int64_t m_countedLines = 0;

    std::mutex m_syncMutex; // guards m_linesWritten's changes and the members below
    // Appends whose line is written and not yet covered by an ended sync. A
    // line is counted and its waiter listed in one step, so a sync that counts
    // the line always finds its waiter.
    std::vector<SyncWaiter*> m_syncWaiters;
    bool m_syncing = false;
    std::atomic<std::uint64_t> m_syncs{0};
    std::atomic<std::int64_t> m_syncNanoseconds{0};
    std::atomic<std::int64_t> m_waitNanoseconds{0};
    std::condition_variable_any m_syncWanted; // wakes the sync thread
    // Started by the first append that waits for another's sync; stopped and
    // joined before the file is closed.
    std::jthread m_syncThread;
};

} // namespace tarq::security
