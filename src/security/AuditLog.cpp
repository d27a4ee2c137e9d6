#include "security/AuditLog.h"

#include "security/AuditLogError.h"

#include "core/Coding.h"
#include "core/Redactor.h"
#include "core/SHA256.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <system_error>
#include <utility>

namespace tarq::security {

namespace {

// The fixed bytes around a line's hash, prev and entry.
constexpr std::string_view kHashPrefix = "{\"hash\":\"";
constexpr std::string_view kPrevPrefix = "\",\"prev\":\"";
constexpr std::string_view kEntryPrefix = "\",\"entry\":";
constexpr std::size_t kHashLength = 64;
constexpr std::size_t kBodyStart =
    kHashPrefix.size() + kHashLength + kPrevPrefix.size() + kHashLength + kEntryPrefix.size();
// The prefixes, two hashes, the shortest entry "{}" and the closing brace.
constexpr std::size_t kShortestLine = kBodyStart + 2 + 1;
static_assert(kShortestLine == 160);

constexpr std::size_t kReadChunk = 65536;

constexpr const char* kMalformed = "the line is not a well-formed audit record";
constexpr const char* kUnlinked =
    "the line does not link to the one before it (a line was removed, inserted or reordered)";
constexpr const char* kEdited = "the line's content does not match its hash (it was edited)";

std::string systemText(int error) {
    return std::system_category().message(error);
}

// Thrown with the system's error nested, so that a caller can still tell a
// full or read-only disk from the code.
[[noreturn]] void throwNestingSystem(AuditLogError error, int code) {
    try {
        throw std::system_error(code, std::generic_category());
    } catch (...) {
        std::throw_with_nested(std::move(error));
    }
}

[[noreturn]] void throwSystem(std::string_view step, int error) {
    throwNestingSystem(AuditLogError::io(fmt::format("{}: {}", step, systemText(error))), error);
}

bool isLowerHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Holds a flock on the whole file for its lifetime. Waits for the lock;
// throws "cannot lock: …" when it cannot be taken.
class FileLock {
public:
    FileLock(int fd, int operation) : m_fd(fd) {
        while (::flock(fd, operation) != 0) {
            if (errno != EINTR)
                throwSystem("cannot lock", errno);
        }
    }
    ~FileLock() { ::flock(m_fd, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

// Reads the file from `offset` to where a read returns nothing, 64 KiB at a
// time, and calls visit(line, start, terminated) for each line: the bytes
// before each line feed (empty lines included), then the bytes after the last
// line feed when there are any. `start` is the line's offset in the file.
// Stops early when visit returns false. Returns the offset after the last
// byte read. Throws "cannot read: …". Holds one line and one chunk at a time.
template <class Visit> std::int64_t forEachLine(int fd, std::int64_t offset, Visit&& visit) {
    std::vector<char> chunk(kReadChunk);
    std::string pending;                // the unfinished line
    std::int64_t pendingStart = offset; // its offset in the file
    for (;;) {
        const ssize_t count = ::pread(fd, chunk.data(), chunk.size(), offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystem("cannot read", errno);
        }
        if (count == 0)
            break;
        offset += count;
        const std::size_t scanned = pending.size();
        pending.append(chunk.data(), std::size_t(count));
        std::size_t lineStart = 0;
        for (auto end = pending.find('\n', scanned); end != std::string::npos;
             end = pending.find('\n', lineStart)) {
            const std::string_view line(pending.data() + lineStart, end - lineStart);
            if (!visit(line, pendingStart + std::int64_t(lineStart), true))
                return offset;
            lineStart = end + 1;
        }
        pending.erase(0, lineStart);
        pendingStart += std::int64_t(lineStart);
    }
    if (!pending.empty())
        visit(std::string_view(pending), pendingStart, false);
    return offset;
}

// The last `limit` lines of the file as forEachLine would visit them, oldest
// first, read from the end 64 KiB at a time: the cost follows the lines
// asked for, not the file's length. Throws "cannot read: …".
std::vector<std::string> lastLines(int fd, std::int64_t limit) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throwSystem("cannot stat", errno);
    std::int64_t start = status.st_size;
    std::vector<std::string> blocks; // newest first
    std::int64_t lineFeeds = 0;
    // One line feed more than lines asked for: the bytes before the first
    // line feed read may belong to a line that starts further back.
    while (start > 0 && lineFeeds <= limit) {
        const std::int64_t from = std::max<std::int64_t>(0, start - std::int64_t(kReadChunk));
        std::string block(std::size_t(start - from), '\0');
        for (std::size_t done = 0; done < block.size();) {
            const ssize_t count = ::pread(fd, block.data() + done, block.size() - done,
                                          off_t(from + std::int64_t(done)));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                throwSystem("cannot read", errno);
            if (count == 0) { // shrunk meanwhile: what is left
                block.resize(done);
                break;
            }
            done += std::size_t(count);
        }
        lineFeeds += std::ranges::count(block, '\n');
        blocks.push_back(std::move(block));
        start = from;
    }
    std::string tail;
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        tail += *block;
    std::deque<std::string> lines;
    std::string_view rest(tail);
    if (start > 0) { // the first bytes are the end of an older line
        const auto first = rest.find('\n');
        rest.remove_prefix(first == std::string_view::npos ? rest.size() : first + 1);
    }
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        lines.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (std::int64_t(lines.size()) > limit)
            lines.pop_front();
    }
    return {std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end())};
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystem("cannot write", errno);
        }
        bytes.remove_prefix(std::size_t(count));
    }
}

} // namespace

AuditLog::AuditLog(std::filesystem::path url, SyncFile syncFile)
    : m_url(std::move(url)), m_syncFile(std::move(syncFile)) {
    const std::filesystem::path folder = m_url.parent_path();
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            throw AuditLogError::io(
                fmt::format("cannot create {}: {}", folder.string(), error.message()));
    }
    // Without waiting: a pipe or a device at the path must be refused, not waited on.
    m_fd = ::open(m_url.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (m_fd < 0)
        throw AuditLogError::io(
            fmt::format("cannot open {}: {}", m_url.string(), systemText(errno)));
    try {
        // A pipe or a device (/dev/zero, /dev/full) never ends, so reading the
        // chain would never end either.
        struct stat status {};
        if (::fstat(m_fd, &status) != 0)
            throwSystem("cannot stat", errno);
        if (!S_ISREG(status.st_mode))
            throw AuditLogError::io(
                fmt::format("cannot open {}: not a regular file", m_url.string()));
        if (::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK) != 0)
            throwSystem("cannot open", errno);
        // A writer holds the exclusive lock while its line is incomplete.
        FileLock shared(m_fd, LOCK_SH);
        rescan(0);
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

AuditLog::~AuditLog() {
    if (m_syncThread.joinable()) {
        m_syncThread.request_stop();
        m_syncThread.join();
    }
    ::close(m_fd);
}

void AuditLog::record(const AuditEntry& entry) {
    try {
        append(entry);
    } catch (const std::exception& error) {
        ++m_writeFailures;
        m_logger.error("audit entry {} was not written: {}", enumName(entry.kind), error.what());
    }
}

// One append waiting for a sync that covers its line; settled, and woken
// alone, by whoever ran that sync, so a sync wakes only the appends it covered.
struct AuditLog::SyncWaiter {
    std::uint64_t line = 0;
    bool settled = false;
    int error = 0; // of the sync that covered the line
    std::condition_variable wake;
};

void AuditLog::append(const AuditEntry& entry) {
    const Redactor& redactor = Redactor::shared();
    AuditEntry redacted = entry;
    redacted.detail = redactor.redact(entry.detail);
    redacted.data = redactor.redact(entry.data, {});
    std::string body;
    try {
        body = encode(redacted, DateForm::unixMilliseconds).serialized();
    } catch (const std::exception& error) {
        throw AuditLogError::io(fmt::format("cannot encode entry: {}", error.what()));
    }

    SyncWaiter waiter;
    {
        std::lock_guard guard(m_mutex);
        FileLock exclusive(m_fd, LOCK_EX);
        refresh();
        std::string newHash = hash(m_lastHash, body);
        std::string bytes;
        bytes.reserve(1 + kBodyStart + body.size() + 2);
        if (!m_endsWithNewline)
            bytes += '\n';
        bytes.append(kHashPrefix).append(newHash).append(kPrevPrefix).append(m_lastHash);
        bytes.append(kEntryPrefix).append(body).append("}\n");
        // Written and counted under the sync lock, so no sync can begin
        // between the two: a sync that starts after a line is in the file
        // counts it, whichever thread starts it.
        std::lock_guard counting(m_syncMutex);
        writeAll(m_fd, bytes);
        m_knownSize += std::int64_t(bytes.size());
        m_tailStart = m_knownSize;
        m_lastHash = std::move(newHash);
        m_endsWithNewline = true;
        waiter.line = ++m_linesWritten;
        m_syncWaiters.push_back(&waiter);
    }
    syncThrough(waiter);
}

void AuditLog::syncThrough(SyncWaiter& waiter) {
    // One sync covers every line written before it starts, so writers that
    // arrive while a sync runs wait for the next one and share it, and no
    // writer holds the file lock while the disk works. A writer that finds the
    // disk idle syncs itself, sparing a lone writer two thread switches; the
    // next sync is the sync thread's, which starts it the moment the last ends.
    const auto waited = std::chrono::steady_clock::now();
    std::unique_lock lock(m_syncMutex);
    if (!waiter.settled && !m_syncing)
        syncWritten(lock);
    if (!waiter.settled) {
        if (!m_syncThread.joinable())
            m_syncThread = std::jthread([this](std::stop_token stop) { syncPending(stop); });
        m_syncWanted.notify_one();
        waiter.wake.wait(lock, [&] { return waiter.settled; });
    } else if (!m_syncWaiters.empty()) {
        // Lines written during this writer's sync: the sync thread takes them.
        m_syncWanted.notify_one();
    }
    m_waitNanoseconds += (std::chrono::steady_clock::now() - waited).count();
    if (waiter.error != 0)
        throwSystem("cannot sync", waiter.error);
}

void AuditLog::syncPending(std::stop_token stop) {
    std::unique_lock lock(m_syncMutex);
    // Appends under way when the log goes would be a use after its end, so
    // stopping needs no sync of its own.
    while (m_syncWanted.wait(lock, stop, [&] { return !m_syncing && !m_syncWaiters.empty(); }))
        syncWritten(lock);
}

void AuditLog::syncWritten(std::unique_lock<std::mutex>& lock) {
    m_syncing = true;
    const std::uint64_t target = m_linesWritten;
    lock.unlock();
    int error = 0;
    const auto started = std::chrono::steady_clock::now();
    if (m_syncFile) {
        error = m_syncFile(m_fd);
    } else {
        while (::fdatasync(m_fd) != 0 && (error = errno) == EINTR)
            error = 0;
    }
    m_syncNanoseconds += (std::chrono::steady_clock::now() - started).count();
    ++m_syncs;
    lock.lock();
    m_syncing = false;
    // Every append counted by `target` is listed; the later ones wait for the
    // next sync, unless this one failed (see the class comment).
    std::erase_if(m_syncWaiters, [&](SyncWaiter* covered) {
        if (covered->line > target && error == 0)
            return false;
        covered->settled = true;
        covered->error = error;
        covered->wake.notify_one();
        return true;
    });
}

void AuditLog::refresh() {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        throwSystem("cannot stat", errno);
    if (status.st_size == m_knownSize)
        return;
    // Grown: another process appended, perhaps finishing the line we saw
    // unterminated, so read again from that line's start. Shrunk: start over.
    rescan(status.st_size > m_knownSize ? m_tailStart : 0);
}

void AuditLog::rescan(std::int64_t from) {
    std::optional<std::string> lastHash;
    std::int64_t tailStart = from;
    const std::int64_t end =
        forEachLine(m_fd, from, [&](std::string_view line, std::int64_t start, bool terminated) {
            if (const auto parsed = parse(line))
                lastHash = std::string(parsed->hash);
            tailStart = terminated ? start + std::int64_t(line.size()) + 1 : start;
            return true;
        });
    if (from == 0)
        m_lastHash = genesisHash;
    if (lastHash)
        m_lastHash = std::move(*lastHash);
    if (end > from || from == 0)
        m_endsWithNewline = tailStart == end;
    m_knownSize = end;
    m_tailStart = tailStart;
}

std::vector<AuditEntry> AuditLog::entries(std::int64_t limit) const {
    if (limit <= 0)
        return {};
    std::vector<std::string> lines;
    try {
        lines = lastLines(m_fd, limit);
    } catch (const AuditLogError&) {
        return {};
    }
    std::vector<AuditEntry> result;
    for (const std::string& line : lines) {
        const auto parsed = parse(line);
        if (!parsed)
            continue;
        try {
            result.push_back(
                decode<AuditEntry>(JSONValue::parse(parsed->body), DateForm::unixMilliseconds));
        } catch (const std::exception&) { // not JSON, or not an entry: skipped
        }
    }
    return result;
}

std::int64_t AuditLog::entryCount() const {
    // The file only grows, so the terminated lines counted before are counted
    // again only when it shrank; an unterminated last line is counted but not
    // remembered, as a writer may still finish it.
    std::lock_guard guard(m_countMutex);
    try {
        struct stat status {};
        if (::fstat(m_fd, &status) != 0)
            throwSystem("cannot stat", errno);
        if (status.st_size < m_countedBytes) {
            m_countedBytes = 0;
            m_countedLines = 0;
        }
        bool unterminated = false;
        forEachLine(m_fd, m_countedBytes, [&](std::string_view line, std::int64_t start, bool terminated) {
            if (terminated) {
                ++m_countedLines;
                m_countedBytes = start + std::int64_t(line.size()) + 1;
            } else {
                unterminated = true;
            }
            return true;
        });
        return m_countedLines + (unterminated ? 1 : 0);
    } catch (const AuditLogError&) {
        m_countedBytes = 0;
        m_countedLines = 0;
        return 0;
    }
}

void AuditLog::copyTo(const std::filesystem::path& destination) const {
    const std::filesystem::path temporary =
        destination.parent_path() / fmt::format(".{}.{}.partial", destination.filename().string(), ::getpid());
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        throw AuditLogError::io(fmt::format("cannot create {}: {}", temporary.string(),
                                            std::system_category().message(errno)));
    const auto fail = [&](std::string_view step, int error) {
        ::close(out);
        ::unlink(temporary.c_str());
        throwNestingSystem(AuditLogError::io(fmt::format("{} {}: {}", step, destination.string(),
                                                         std::system_category().message(error))),
                           error);
    };
    {
        FileLock shared(m_fd, LOCK_SH);
        char buffer[1 << 16];
        for (off_t offset = 0;;) {
            const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                fail("cannot read the audit log for", errno);
            if (got == 0)
                break;
            for (ssize_t written = 0; written < got;) {
                const ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    fail("cannot write", errno);
                written += put;
            }
            offset += got;
        }
    }
    if (::fsync(out) != 0)
        fail("cannot write", errno);
    if (::close(out) != 0) {
        ::unlink(temporary.c_str());
        throw AuditLogError::io(fmt::format("cannot write {}", destination.string()));
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw AuditLogError::io(fmt::format("cannot replace {}: {}", destination.string(),
                                            std::system_category().message(error)));
    }
}

AuditVerification AuditLog::verify() const {
    std::optional<AuditVerification> broken;
    std::int64_t number = 0;
    std::string expectedPrev(genesisHash);
    try {
        forEachLine(m_fd, 0, [&](std::string_view line, std::int64_t, bool) {
            ++number;
            const auto parsed = parse(line);
            if (!parsed)
                broken = AuditVerification::makeBroken(number, kMalformed);
            else if (parsed->prev != expectedPrev)
                broken = AuditVerification::makeBroken(number, kUnlinked);
            else if (hash(parsed->prev, parsed->body) != parsed->hash)
                broken = AuditVerification::makeBroken(number, kEdited);
            else
                expectedPrev.assign(parsed->hash);
            return !broken;
        });
    } catch (const AuditLogError&) {
        return AuditVerification::makeBroken(1, "the file cannot be read");
    }
    return broken ? *broken : AuditVerification::makeValid(number);
}

std::string AuditLog::hash(std::string_view prev, std::string_view body) {
    SHA256 digest;
    digest.update(prev);
    digest.update(body);
    return digest.finishHex();
}

std::optional<AuditLog::ParsedLine> AuditLog::parse(std::string_view line) {
    if (line.size() < kShortestLine || line.back() != '}')
        return std::nullopt;
    std::size_t at = 0;
    // The next `length` bytes, advancing past them.
    auto take = [&](std::size_t length) {
        const std::string_view piece = line.substr(at, length);
        at += length;
        return piece;
    };
    if (take(kHashPrefix.size()) != kHashPrefix)
        return std::nullopt;
    const std::string_view hashText = take(kHashLength);
    if (!isLowerHex(hashText) || take(kPrevPrefix.size()) != kPrevPrefix)
        return std::nullopt;
    const std::string_view prevText = take(kHashLength);
    if (!isLowerHex(prevText) || take(kEntryPrefix.size()) != kEntryPrefix)
        return std::nullopt;
    return ParsedLine{hashText, prevText, line.substr(at, line.size() - at - 1)};
}

} // namespace tarq::security
