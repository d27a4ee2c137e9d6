#include "security/AuditLog.h"
#include "security/AuditLogError.h"

#include "core/Coding.h"
#include "core/Redactor.h"
#include "core/SHA256.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Thrown.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarq::security {

void PrintTo(const AuditVerification& result, std::ostream* out) {
    *out << (result.isValid ? "valid" : "broken") << ", " << result.verifiedEntries << " verified";
    if (result.firstBrokenLine)
        *out << ", line " << *result.firstBrokenLine << ": " << result.reason.value_or("");
}

namespace {

using namespace std::chrono_literals;

const std::string kGenesis(AuditLog::genesisHash);

AuditEntry sampleEntry(int number) {
    return {
        .id = fmt::format("00000000-0000-4000-8000-{:012}", number),
        .timestamp = Date::fromUnixMilliseconds(1700000000000.0 + number),
        .kind = AuditEntry::Kind::toolExecuted,
        .runID = "run-1",
        .toolID = "files.read",
        .tier = ApprovalTier::consequential,
        .detail = fmt::format("entry {}", number),
        .data = JSONValue::object({{"number", number}, {"path", "/tmp/a"}}),
    };
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines without their line feeds; a last line without one counts.
std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::stringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Holds the first sync it makes while `armed` until two more lines than the
// file held when it began are written: appends arriving during a sync then
// always meet in the next one, however the threads are scheduled. Then syncs
// as `sync` does.
AuditLog::SyncFile holdingOnce(const std::filesystem::path& path, std::atomic<bool>& armed,
                               AuditLog::SyncFile sync = [](int fd) {
                                   return ::fdatasync(fd) == 0 ? 0 : errno;
                               }) {
    return [&path, &armed, sync = std::move(sync)](int fd) {
        if (armed.exchange(false)) {
            const auto before = readLines(path).size();
            EXPECT_TRUE(test::eventually([&] { return readLines(path).size() >= before + 2; }))
                << "no append arrived during a sync";
        }
        return sync(fd);
    };
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void writeLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& line : lines)
        bytes += line + "\n";
    writeFile(path, bytes);
}

void appendBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

std::string hashOf(const std::string& line) {
    return std::string(AuditLog::parse(line).value().hash);
}

// A well-formed line chained to `prev`, as a foreign writer would make it.
std::string lineFor(const std::string& prev, const AuditEntry& entry) {
    const std::string body = encode(entry, DateForm::unixMilliseconds).serialized();
    return fmt::format(R"({{"hash":"{}","prev":"{}","entry":{}}})", SHA256::hex(prev + body), prev,
                       body);
}

class AuditLogTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path path = dir / "data" / "audit.jsonl";

    // A file of `count` lines written through a log.
    std::vector<std::string> linesAppended(int count) {
        AuditLog log(path);
        for (int number = 1; number <= count; ++number)
            log.append(sampleEntry(number));
        return readLines(path);
    }
};

TEST_F(AuditLogTest, CreatesAnOwnerOnlyFileThatStartsEmpty) {
    AuditLog log(path);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(log.url(), path);
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(0));
    EXPECT_EQ(log.entryCount(), 0);
    EXPECT_TRUE(log.entries(10).empty());
}

TEST_F(AuditLogTest, WritesTheExactLineLayoutAndChainsLines) {
    AuditLog log(path);
    log.append(sampleEntry(1));
    log.append(sampleEntry(2));

    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 2u);
    const std::string body =
        R"({"data":{"number":1,"path":"/tmp/a"},"detail":"entry 1",)"
        R"("id":"00000000-0000-4000-8000-000000000001","kind":"toolExecuted","runID":"run-1",)"
        R"("tier":2,"timestamp":1700000000001.0,"toolID":"files.read"})";
    const std::string firstHash = SHA256::hex(kGenesis + body);
    EXPECT_EQ(lines[0],
              fmt::format(R"({{"hash":"{}","prev":"{}","entry":{}}})", firstHash, kGenesis, body));
    EXPECT_EQ(AuditLog::parse(lines[1])->prev, firstHash);
    EXPECT_EQ(AuditLog::hash(kGenesis, body), firstHash);

    EXPECT_EQ(log.verify(), AuditVerification::makeValid(2));
    EXPECT_EQ(log.entryCount(), 2);
    EXPECT_THAT(log.entries(10), ::testing::ElementsAre(sampleEntry(1), sampleEntry(2)));
    EXPECT_THAT(log.entries(1), ::testing::ElementsAre(sampleEntry(2)));
    EXPECT_TRUE(log.entries(0).empty());
    EXPECT_TRUE(log.entries(-3).empty());

    // A second object over the file picks up the chain.
    AuditLog reopened(path);
    reopened.append(sampleEntry(3));
    EXPECT_EQ(reopened.verify(), AuditVerification::makeValid(3));
}

TEST_F(AuditLogTest, TimestampsRoundTripExactlyThroughTheLine) {
    AuditLog log(path);
    const Date dates[] = {
        Date::fromUnixMilliseconds(1700000000125),
        Date::fromReferenceSeconds(768000000.123456789), // sub-millisecond fraction
        Date::now(),
    };
    for (const Date date : dates) {
        AuditEntry entry = sampleEntry(1);
        entry.timestamp = date;
        log.append(entry);
    }
    const auto lines = readLines(path);
    const auto entries = log.entries(10);
    ASSERT_EQ(entries.size(), 3u);
    for (std::size_t index = 0; index < 3; ++index) {
        const std::string body(AuditLog::parse(lines[index])->body);
        const JSONValue stored = JSONValue::parse(body);
        // The line holds the date's milliseconds, fraction and all ...
        EXPECT_EQ(stored.find("timestamp")->doubleValue(), dates[index].unixMilliseconds())
            << index;
        // ... and what is read back writes the very same bytes again.
        EXPECT_EQ(entries[index].timestamp.unixMilliseconds(), dates[index].unixMilliseconds())
            << index;
        EXPECT_EQ(encode(entries[index], DateForm::unixMilliseconds).serialized(), body) << index;
    }
    EXPECT_EQ(entries[0].timestamp, dates[0]);
}

TEST_F(AuditLogTest, ParseAcceptsOnlyTheExactLayout) {
    const std::string good = lineFor(kGenesis, sampleEntry(1));
    ASSERT_TRUE(AuditLog::parse(good));
    EXPECT_EQ(AuditLog::parse(good)->body.front(), '{');
    EXPECT_EQ(AuditLog::parse(good)->body.back(), '}');

    std::string upper = good;
    upper[9] = 'A'; // first hash digit
    std::string shortLine = lineFor(kGenesis, sampleEntry(1)).substr(0, 157) + "{}";
    std::string spaced = good;
    spaced.insert(1, " ");
    std::string noBrace = good;
    noBrace.back() = ' ';
    const std::pair<const char*, std::string> malformed[] = {
        {"upper-case hex", upper},
        {"blank", ""},
        {"shorter than 160 bytes", shortLine},
        {"whitespace", spaced},
        {"no closing brace", noBrace},
    };
    for (const auto& [label, line] : malformed)
        EXPECT_FALSE(AuditLog::parse(line)) << label;
    EXPECT_TRUE(AuditLog::parse(shortLine + "}")) << "160 bytes is the shortest line";
}

TEST_F(AuditLogTest, VerifyFindsEditedRemovedReorderedAndInsertedLines) {
    const auto lines = linesAppended(4);
    const std::string unlinked =
        "the line does not link to the one before it (a line was removed, inserted or reordered)";
    const std::string malformed = "the line is not a well-formed audit record";
    const std::string edited = "the line's content does not match its hash (it was edited)";

    std::string changed = lines[1];
    changed.replace(changed.find("entry 2"), 7, "entry 9");
    // Made by hand to link to line 1, with a matching hash of its own.
    const std::string forged = lineFor(hashOf(lines[0]), sampleEntry(7));

    struct Case {
        const char* label;
        std::vector<std::string> lines;
        AuditVerification expected;
    };
    const Case cases[] = {
        {"one character edited",
         {lines[0], changed, lines[2], lines[3]},
         AuditVerification::makeBroken(2, edited)},
        {"a middle line removed",
         {lines[0], lines[2], lines[3]},
         AuditVerification::makeBroken(2, unlinked)},
        {"two lines swapped",
         {lines[0], lines[2], lines[1], lines[3]},
         AuditVerification::makeBroken(2, unlinked)},
        {"a blank line inserted",
         {lines[0], "", lines[1], lines[2], lines[3]},
         AuditVerification::makeBroken(2, malformed)},
        {"a hand-made line inserted",
         {lines[0], forged, lines[1], lines[2], lines[3]},
         AuditVerification::makeBroken(3, unlinked)},
        {"the last line removed", {lines[0], lines[1], lines[2]}, AuditVerification::makeValid(3)},
        {"the first line removed",
         {lines[1], lines[2], lines[3]},
         AuditVerification::makeBroken(1, unlinked)},
    };
    for (const auto& [label, caseLines, expected] : cases) {
        writeLines(path, caseLines);
        AuditLog log(path);
        EXPECT_EQ(log.verify(), expected) << label;
        EXPECT_EQ(log.entryCount(), std::int64_t(caseLines.size())) << label;
    }
}

TEST_F(AuditLogTest, UpperCaseHexIsNotWellFormed) {
    auto lines = linesAppended(2);
    std::string& hash = lines[1];
    const auto letter = hash.find_first_of("abcdef", 9);
    ASSERT_LT(letter, 9u + 64);
    hash[letter] = char(hash[letter] - 'a' + 'A');
    writeLines(path, lines);
    EXPECT_EQ(AuditLog(path).verify(),
              AuditVerification::makeBroken(2, "the line is not a well-formed audit record"));
}

TEST_F(AuditLogTest, StepsPastAnIncompleteLastLineAndAMalformedMiddleLine) {
    const auto lines = linesAppended(1);
    appendBytes(path, "not a record\n" + lines[0].substr(0, 40)); // torn, no line feed

    AuditLog log(path);
    EXPECT_EQ(log.entryCount(), 3);
    log.append(sampleEntry(2));

    const auto after = readLines(path);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2], lines[0].substr(0, 40)) << "the incomplete line stays";
    EXPECT_EQ(AuditLog::parse(after[3])->prev, hashOf(lines[0]));
    EXPECT_EQ(log.verify(),
              AuditVerification::makeBroken(2, "the line is not a well-formed audit record"));
    EXPECT_THAT(log.entries(10), ::testing::ElementsAre(sampleEntry(1), sampleEntry(2)));
    EXPECT_THAT(log.entries(2), ::testing::ElementsAre(sampleEntry(2)))
        << "skipped lines count against the limit";
}

TEST_F(AuditLogTest, EntriesSkipLinesThatDoNotDecode) {
    const auto lines = linesAppended(1);
    AuditEntry unknownKind = sampleEntry(2);
    std::string line = lineFor(hashOf(lines[0]), unknownKind);
    line.replace(line.find("toolExecuted"), 12, "toolExploded");
    appendBytes(path, line + "\n");
    AuditLog log(path);
    EXPECT_THAT(log.entries(5), ::testing::ElementsAre(sampleEntry(1)));
    EXPECT_EQ(log.entryCount(), 2);
}

TEST_F(AuditLogTest, ReadsFilesLargerThanOneChunk) {
    AuditLog log(path);
    AuditEntry big = sampleEntry(1);
    big.detail = std::string(70000, 'x'); // one line spans two reads
    log.append(big);
    for (int number = 2; number <= 300; ++number)
        log.append(sampleEntry(number));
    ASSERT_GT(std::filesystem::file_size(path), 2u * 65536);

    AuditLog reopened(path);
    reopened.append(sampleEntry(301));
    EXPECT_EQ(reopened.verify(), AuditVerification::makeValid(301));
    EXPECT_EQ(reopened.entries(1000).front().detail, big.detail);
    EXPECT_THAT(reopened.entries(2), ::testing::ElementsAre(sampleEntry(300), sampleEntry(301)));
    // Read from the end, any limit gives the same newest entries as reading it all.
    const auto ids = [](const std::vector<AuditEntry>& entries) {
        std::vector<std::string> made;
        for (const auto& entry : entries)
            made.push_back(entry.id);
        return made;
    };
    const auto all = ids(reopened.entries(1000));
    ASSERT_EQ(all.size(), 301u);
    for (const std::int64_t limit : {1, 150, 299, 300, 301}) {
        const std::vector<std::string> newest(all.end() - limit, all.end());
        EXPECT_EQ(ids(reopened.entries(limit)), newest) << limit;
    }
    EXPECT_EQ(reopened.entryCount(), 301);
}

TEST_F(AuditLogTest, RedactsRegisteredSecretsBeforeWriting) {
    const std::string secret = "correct-horse-battery-staple-42";
    Redactor::shared().registerSecret(secret);
    AuditLog log(path);
    AuditEntry entry = sampleEntry(1);
    entry.detail = "used " + secret;
    entry.data = JSONValue::object({{"value", secret}, {"nested", JSONValue::array({secret})}});
    log.append(entry);
    Redactor::shared().unregisterSecret(secret);

    const std::string text = readFile(path);
    EXPECT_EQ(text.find(secret), std::string::npos);
    const AuditEntry stored = log.entries(1).at(0);
    EXPECT_EQ(stored.detail, fmt::format("used {}", Redactor::placeholder));
    EXPECT_EQ(stored.data,
              JSONValue::object({{"value", Redactor::placeholder},
                                 {"nested", JSONValue::array({Redactor::placeholder})}}));
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(1));
}

TEST_F(AuditLogTest, OpeningFailuresNameTheStep) {
    const auto blocker = dir.write("blocker", "a file, not a folder");
    const auto folderError =
        test::thrown<AuditLogError>([&] { AuditLog(blocker / "audit.jsonl"); });
    ASSERT_TRUE(folderError);
    EXPECT_THAT(folderError->what(),
                ::testing::StartsWith("Audit log: cannot create " + blocker.string() + ": "));

    // Only a regular file holds a chain: a pipe fails every read, /dev/null
    // drops every line, and /dev/full (last, as it never ends) was read for ever.
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path notAFile : {fifo.string(), std::string("/dev/null"),
                                                 std::string("/dev/full")}) {
        const auto error = test::thrown<AuditLogError>([&] { AuditLog{notAFile}; });
        ASSERT_TRUE(error) << notAFile;
        ASSERT_EQ(std::string(error->what()),
                  "Audit log: cannot open " + notAFile.string() + ": not a regular file");
    }

    const auto openError = test::thrown<AuditLogError>([&] { AuditLog{dir.path()}; });
    ASSERT_TRUE(openError);
    EXPECT_EQ(std::string(openError->what()),
              "Audit log: cannot open " + dir.path().string() + ": Is a directory");
}

// Appends entries `first` to `last` to the log at PATH.
TARQ_CHILD_BODY(auditAppender) {
    AuditLog log(std::getenv("AUDIT_PATH"));
    for (int number = std::stoi(arguments.at(0)); number <= std::stoi(arguments.at(1)); ++number)
        log.append(sampleEntry(number));
    return 0;
}

TEST_F(AuditLogTest, TwoProcessesAppendingAtOnceKeepOneChain) {
    AuditLog log(path);
    test::ChildProcess child("auditAppender", {{"AUDIT_PATH", path.string()}}, {"1", "200"});
    for (int number = 201; number <= 400; ++number)
        log.append(sampleEntry(number));
    ASSERT_EQ(child.waitForExit(120s), 0) << child.output();

    EXPECT_EQ(log.verify(), AuditVerification::makeValid(400));
    const auto entries = log.entries(1000);
    ASSERT_EQ(entries.size(), 400u);
    std::vector<int> numbers;
    for (const auto& entry : entries)
        numbers.push_back(int(entry.data.find("number")->intValue().value()));
    std::ranges::sort(numbers);
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 400);
    EXPECT_EQ(std::ranges::unique(numbers).begin(), numbers.end());
}

TEST_F(AuditLogTest, ConcurrentAppendsShareTheirSyncsAndKeepOneChain) {
    std::atomic<bool> held{false};
    AuditLog log(path, holdingOnce(path, held));
    log.append(sampleEntry(0));
    EXPECT_EQ(log.syncCount(), 1u) << "an append returns only after a sync that covers it";
    held = true;
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    {
        std::vector<std::jthread> writers;
        for (int thread = 0; thread < kThreads; ++thread)
            writers.emplace_back([&log, thread] {
                for (int number = 1; number <= kEach; ++number)
                    log.append(sampleEntry(thread * kEach + number));
            });
    }
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(1 + kThreads * kEach));
    // Writers that arrive during a sync wait for the next one and share it.
    EXPECT_LT(log.syncCount(), 1u + kThreads * kEach);
    EXPECT_GE(log.syncCount(), 2u);
}

TEST_F(AuditLogTest, AnAppendReturnsOnlyOnceASyncCoveredItsLine) {
    // The bytes the file held when the latest finished sync began: all of
    // them have reached storage.
    std::atomic<std::int64_t> durable{0};
    std::atomic<bool> held{true};
    AuditLog log(path, holdingOnce(path, held, [&](int fd) {
        struct stat status {};
        ::fstat(fd, &status);
        if (::fdatasync(fd) != 0)
            return errno;
        for (auto seen = durable.load(); seen < status.st_size;)
            durable.compare_exchange_weak(seen, status.st_size);
        return 0;
    }));
    constexpr int kThreads = 8;
    constexpr int kEach = 20;
    std::vector<std::int64_t> durableAtReturn(kThreads * kEach + 1);
    {
        std::vector<std::jthread> writers;
        for (int thread = 0; thread < kThreads; ++thread)
            writers.emplace_back([&, thread] {
                for (int each = 1; each <= kEach; ++each) {
                    const int number = thread * kEach + each;
                    log.append(sampleEntry(number));
                    durableAtReturn[number] = durable.load();
                }
            });
    }
    ASSERT_EQ(log.verify(), AuditVerification::makeValid(kThreads * kEach));
    std::int64_t end = 0;
    for (const auto& line : readLines(path)) {
        end += std::int64_t(line.size()) + 1;
        const auto entry = decode<AuditEntry>(JSONValue::parse(AuditLog::parse(line)->body),
                                              DateForm::unixMilliseconds);
        const int number = int(entry.data.find("number")->intValue().value());
        EXPECT_LE(end, durableAtReturn[number]) << "entry " << number << " returned unsynced";
    }
    EXPECT_LT(log.syncCount(), std::uint64_t(kThreads * kEach)) << "appends that meet share syncs";
}

TEST_F(AuditLogTest, AFailedSyncFailsEveryAppendItCoveredAndOnlyThose) {
    constexpr int kWaiting = 5;
    std::atomic<int> calls{0};
    std::atomic<bool> failNext{false};
    AuditLog log(path, [&](int fd) {
        const int call = ++calls;
        if (call == 1) {
            // The first append's sync lasts until the others have written
            // their lines, which then wait for the next sync together.
            test::eventually([&] { return readLines(path).size() == 1 + kWaiting; }, 60s);
            return 0;
        }
        if (call == 2 || failNext.exchange(false))
            return EIO;
        return ::fdatasync(fd) == 0 ? 0 : errno;
    });
    std::jthread first([&] { log.append(sampleEntry(0)); });
    ASSERT_TRUE(test::eventually([&] { return calls.load() == 1; }));
    std::vector<std::string> failures(kWaiting);
    {
        std::vector<std::jthread> waiting;
        for (int index = 0; index < kWaiting; ++index)
            waiting.emplace_back([&, index] {
                try {
                    log.append(sampleEntry(index + 1));
                } catch (const AuditLogError& error) {
                    failures[index] = error.what();
                }
            });
    }
    first.join();
    EXPECT_EQ(calls.load(), 2) << "the waiting appends shared one sync";
    for (const auto& failure : failures)
        EXPECT_EQ(failure, "Audit log: cannot sync: Input/output error");

    log.append(sampleEntry(10));
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(kWaiting + 2))
        << "the lines of a failed sync stay in the chain";
    failNext = true;
    log.record(sampleEntry(11));
    EXPECT_EQ(log.writeFailures(), 1);
}

TEST_F(AuditLogTest, AFailedSyncAlsoFailsTheAppendsWrittenWhileItRan) {
    // The failed sync may have taken the later line's page with it, and the
    // system reports that error once: the next sync would succeed.
    std::atomic<int> calls{0};
    AuditLog log(path, [&](int fd) {
        if (++calls == 1) {
            test::eventually([&] { return readLines(path).size() == 2; }, 60s);
            return EIO;
        }
        return ::fdatasync(fd) == 0 ? 0 : errno;
    });
    std::string firstFailure;
    std::jthread first([&] {
        try {
            log.append(sampleEntry(0));
        } catch (const AuditLogError& error) {
            firstFailure = error.what();
        }
    });
    ASSERT_TRUE(test::eventually([&] { return calls.load() == 1; }));
    EXPECT_THROW(log.append(sampleEntry(1)), AuditLogError);
    first.join();
    EXPECT_EQ(firstFailure, "Audit log: cannot sync: Input/output error");
    EXPECT_EQ(calls.load(), 1) << "no second sync vouched for the later line";

    log.append(sampleEntry(2));
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(3));
}

TEST_F(AuditLogTest, TheSyncForLinesWrittenDuringAnotherStartsOnNoWritersThread) {
    // A woken writer would have to be scheduled before the disk worked again.
    constexpr int kWaiting = 4;
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::vector<std::thread::id> syncedOn;
    AuditLog log(path, [&](int fd) {
        {
            std::lock_guard lock(mutex);
            syncedOn.push_back(std::this_thread::get_id());
        }
        if (++calls == 1)
            test::eventually([&] { return readLines(path).size() == 1 + kWaiting; }, 60s);
        return ::fdatasync(fd) == 0 ? 0 : errno;
    });
    std::vector<std::thread::id> writers;
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] { log.append(sampleEntry(0)); });
        ASSERT_TRUE(test::eventually([&] { return calls.load() == 1; }));
        for (int index = 0; index < kWaiting; ++index)
            threads.emplace_back([&, index] { log.append(sampleEntry(index + 1)); });
        for (const auto& thread : threads)
            writers.push_back(thread.get_id());
    }
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(1 + kWaiting));
    ASSERT_EQ(syncedOn.size(), 2u) << "the waiting appends shared one sync";
    EXPECT_EQ(syncedOn[0], writers[0]) << "a writer that finds the disk idle syncs itself";
    EXPECT_THAT(writers, ::testing::Not(::testing::Contains(syncedOn[1])));
}

// Appends one entry through a log whose sync never ends: READY_FILE tells
// the parent the line is written and the sync has begun; the parent kills it.
TARQ_CHILD_BODY(auditKilledBeforeSync) {
    const std::filesystem::path ready = std::getenv("READY_FILE");
    AuditLog log(std::getenv("AUDIT_PATH"), [&](int) {
        std::ofstream(ready).put('1');
        for (;;)
            ::pause();
        return 0;
    });
    log.append(sampleEntry(2));
    std::puts("acknowledged");
    return 0;
}

TEST_F(AuditLogTest, AWriterKilledBetweenWriteAndSyncLeavesAChainOthersExtend) {
    AuditLog log(path);
    log.append(sampleEntry(1));
    const auto ready = dir / "ready";
    test::ChildProcess child("auditKilledBeforeSync",
                             {{"AUDIT_PATH", path.string()}, {"READY_FILE", ready.string()}});
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(ready); }, 60s))
        << child.output();
    // The writer waiting for its sync holds no lock: this process appends meanwhile.
    auto appending = std::async(std::launch::async, [&] { log.append(sampleEntry(3)); });
    const bool appendedMeanwhile = appending.wait_for(60s) == std::future_status::ready;
    ::kill(child.pid(), SIGKILL);
    appending.get();
    EXPECT_TRUE(appendedMeanwhile) << "an append waited for another writer's sync";
    ASSERT_EQ(child.waitForExit(60s), 128 + SIGKILL);
    EXPECT_THAT(child.output(), ::testing::Not(::testing::HasSubstr("acknowledged")));

    log.append(sampleEntry(4));
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(4));
    AuditLog reopened(path);
    reopened.append(sampleEntry(5));
    EXPECT_EQ(reopened.verify(), AuditVerification::makeValid(5));
    std::vector<int> numbers;
    for (const auto& entry : reopened.entries(10))
        numbers.push_back(int(entry.data.find("number")->intValue().value()));
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Holds the exclusive lock with half a line written until GO_FILE appears,
// then finishes the line. READY_FILE tells the parent the half line is there.
TARQ_CHILD_BODY(auditHalfLine) {
    const std::filesystem::path path = std::getenv("AUDIT_PATH");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        return 2;
    const std::string line = lineFor(hashOf(readLines(path).back()), sampleEntry(2)) + "\n";
    const std::size_t half = line.size() / 2;
    if (::write(fd, line.data(), half) != ssize_t(half))
        return 3;
    std::ofstream(std::getenv("READY_FILE")).put('1');
    if (!test::eventually([] { return std::filesystem::exists(std::getenv("GO_FILE")); }, 120s))
        return 4;
    if (::write(fd, line.data() + half, line.size() - half) != ssize_t(line.size() - half))
        return 5;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return 0;
}

// True when some process waits for a lock on the file (a "->" line of
// /proc/locks naming its inode).
bool someoneWaitsForLock(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    const std::string inode = fmt::format(":{} ", status.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(AuditLogTest, OpeningWhileAnotherProcessIsMidLineChainsToThatLine) {
    const auto lines = linesAppended(1);
    const auto ready = dir / "ready";
    const auto go = dir / "go";
    test::ChildProcess child(
        "auditHalfLine",
        {{"AUDIT_PATH", path.string()}, {"READY_FILE", ready.string()}, {"GO_FILE", go.string()}});
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(ready); }, 60s))
        << child.output();

    std::jthread opener([&] {
        AuditLog log(path); // meets the half line
        log.append(sampleEntry(3));
    });
    // The opener now waits for the child's lock, having opened or while opening.
    ASSERT_TRUE(test::eventually([&] { return someoneWaitsForLock(path); }, 60s));
    std::ofstream(go).put('1');
    opener.join();
    ASSERT_EQ(child.waitForExit(60s), 0) << child.output();

    const auto after = readLines(path);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(AuditLog::parse(after[2])->prev, hashOf(after[1]));
    EXPECT_EQ(AuditLog(path).verify(), AuditVerification::makeValid(3));
}

TEST_F(AuditLogTest, ALineSeenIncompleteIsChainedToOnceComplete) {
    // A writer that ignores the lock: the log opens while its line is half
    // written, and the line is finished before the next append.
    const auto lines = linesAppended(1);
    const std::string second = lineFor(hashOf(lines[0]), sampleEntry(2)) + "\n";
    appendBytes(path, second.substr(0, 100));
    AuditLog log(path);
    appendBytes(path, second.substr(100));

    log.append(sampleEntry(3));
    EXPECT_EQ(log.verify(), AuditVerification::makeValid(3));
    EXPECT_EQ(log.entryCount(), 3) << "no line feed was put into the finished line";
}

TEST_F(AuditLogTest, CountAndNewestEntriesFollowTheFileBetweenReads) {
    const auto lines = linesAppended(2);
    AuditLog log(path);
    EXPECT_EQ(log.entryCount(), 2);
    // Another writer's line, seen half written, then finished.
    const std::string third = lineFor(hashOf(lines[1]), sampleEntry(3)) + "\n";
    appendBytes(path, third.substr(0, 100));
    EXPECT_EQ(log.entryCount(), 3);
    EXPECT_TRUE(log.entries(1).empty()) << "the torn line counts against the limit";
    appendBytes(path, third.substr(100));
    EXPECT_EQ(log.entryCount(), 3);
    EXPECT_THAT(log.entries(2), ::testing::ElementsAre(sampleEntry(2), sampleEntry(3)));
    log.append(sampleEntry(4));
    EXPECT_EQ(log.entryCount(), 4);
    // Cut back by hand: counted again from the start.
    writeLines(path, {lines[0]});
    EXPECT_EQ(log.entryCount(), 1);
    EXPECT_THAT(log.entries(5), ::testing::ElementsAre(sampleEntry(1)));
}

// Appends entry 2 with the file size limited so that the write is cut off.
TARQ_CHILD_BODY(auditCutOff) {
    AuditLog log(std::getenv("AUDIT_PATH"));
    const auto size = std::filesystem::file_size(std::getenv("AUDIT_PATH"));
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit small{size + 50, limit.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
        return 2;
    log.record(sampleEntry(2));
    if (log.writeFailures() != 1)
        return 3;
    try {
        log.append(sampleEntry(3));
        return 4;
    } catch (const AuditLogError& error) {
        if (std::string(error.what()) != "Audit log: cannot write: File too large")
            return 5;
    }
    return log.writeFailures() == 1 ? 0 : 6;
}

TEST_F(AuditLogTest, AFailedWriteIsCountedAndTheNextAppendStartsAFreshLine) {
    const auto lines = linesAppended(1);
    const auto result = test::runChild("auditCutOff", {{"AUDIT_PATH", path.string()}});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, ::testing::HasSubstr("audit entry toolExecuted was not written: "
                                                    "Audit log: cannot write: File too large"));

    AuditLog log(path);
    log.append(sampleEntry(4));
    const auto after = readLines(path);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].size(), 50u) << "the torn line";
    EXPECT_EQ(AuditLog::parse(after[2])->prev, hashOf(lines[0]));
    EXPECT_EQ(log.verify(),
              AuditVerification::makeBroken(2, "the line is not a well-formed audit record"));
    EXPECT_EQ(log.writeFailures(), 0);
}

} // namespace
} // namespace tarq::security
