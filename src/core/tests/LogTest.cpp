#include "core/Log.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A value whose formatting fails, to show that logging does not throw.
struct Unprintable {};

} // namespace

template <>
struct fmt::formatter<Unprintable> : fmt::formatter<std::string_view> {
    auto format(const Unprintable&, fmt::format_context&) const -> fmt::format_context::iterator
    {
        throw std::runtime_error("printer on fire");
    }
};

namespace tarq {
namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> readLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Sends standard error to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(std::filesystem::path path) : m_path(std::move(path))
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        restore();
        return readFile(m_path);
    }

private:
    void restore()
    {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    std::filesystem::path m_path;
    int m_saved = -1;
};

// The log's settings are process-wide; every test puts them back.
class LogTest : public testing::Test {
protected:
    void TearDown() override
    {
        Log::closeFile();
        Log::setThreshold(LogLevel::notice);
        Log::setFileThreshold(LogLevel::info);
    }
    test::TempDir m_dir;
};

TEST(LogLevelTest, ParsesLevelNames)
{
    struct Case {
        std::string text;
        std::optional<LogLevel> level;
    };
    const Case cases[] = {
        {"debug", LogLevel::debug}, {"info", LogLevel::info},   {"notice", LogLevel::notice},
        {"error", LogLevel::error}, {"fault", LogLevel::fault}, {" Error\n", LogLevel::error},
        {"DEBUG", LogLevel::debug}, {"", std::nullopt},         {"warning", std::nullopt},
        {"debugx", std::nullopt},   {"3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseLogLevel(c.text), c.level) << '"' << c.text << '"';
    }
}

TEST_F(LogTest, WritesFormattedLinesAtOrAboveTheFileThreshold)
{
    const auto path = m_dir / "logs/tarq.log";
    ASSERT_TRUE(Log::setFile(path)) << "creates the missing folder";
    Logger log{"persistence"};
    log.debug("not kept {}", 1);
    log.info("grant {} was not stored: {}", "g-1", "disk full");
    log.notice("two\nlines and {{braces}}");
    log.log(LogLevel::error, "taken as it stands: {}");
    Log::closeFile();
    log.error("after close");

    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 3u) << readFile(path);
    EXPECT_TRUE(endsWith(lines[0],
                         " tarqapp.automation:persistence info: grant g-1 was not stored: disk full"))
        << lines[0];
    EXPECT_TRUE(endsWith(lines[1], " notice: two\\nlines and {braces}")) << lines[1];
    EXPECT_TRUE(endsWith(lines[2], " error: taken as it stands: {}")) << lines[2];
    // "2025-03-01T10:22:33.123Z 4242 tarqapp..."
    EXPECT_EQ(lines[0].substr(10, 1), "T");
    EXPECT_EQ(lines[0].substr(23, 2), "Z ");
    EXPECT_NE(lines[0].find(fmt::format("Z {} tarqapp", ::getpid())), std::string::npos);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LogTest, CountsErrorsAndFaultsPerCategoryEvenWhenNothingIsWritten)
{
    Log::setThreshold(LogLevel::fault);
    Log::setFileThreshold(LogLevel::fault);
    // Counters live as long as the process, so compare with what was there.
    const auto before = Log::failureCount();
    const auto auditBefore = Log::failureCount("count-audit");
    const auto otherBefore = Log::failureCount("count-other");
    Logger audit{"count-audit"};
    Logger sameCategory{"count-audit"};
    Logger other{"count-other"};
    audit.notice("not a failure");
    audit.error("audit line could not be written: {}", "no space");
    sameCategory.fault("broken");
    other.info("fine");

    EXPECT_EQ(audit.failureCount() - auditBefore, 2u);
    EXPECT_EQ(sameCategory.failureCount(), audit.failureCount());
    EXPECT_EQ(Log::failureCount("count-audit") - auditBefore, 2u);
    EXPECT_EQ(Log::failureCount("count-other") - otherBefore, 0u);
    EXPECT_EQ(Log::failureCount("never-used"), 0u);
    EXPECT_EQ(Log::failureCount() - before, 2u);
}

TEST_F(LogTest, StandardErrorGetsLinesAtOrAboveItsThreshold)
{
    Logger log{"console"};
    std::string text;
    {
        StderrCapture capture(m_dir / "stderr.txt");
        log.info("quiet by default");
        log.notice("shown by default");
        Log::setThreshold(LogLevel::debug);
        log.debug("shown when lowered");
        text = capture.text();
    }
    EXPECT_EQ(text.find("quiet by default"), std::string::npos) << text;
    EXPECT_NE(text.find("tarqapp.automation:console notice: shown by default\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("tarqapp.automation:console debug: shown when lowered\n"), std::string::npos)
        << text;
}

TEST_F(LogTest, AMessageThatCannotBeFormattedIsLoggedAsSuchAndCounted)
{
    const auto path = m_dir / "tarq.log";
    ASSERT_TRUE(Log::setFile(path));
    Logger log{"unprintable"};
    const auto before = log.failureCount();
    EXPECT_NO_THROW(log.error("value {}", Unprintable{}));
    EXPECT_EQ(log.failureCount() - before, 1u);
    const auto text = readFile(path);
    EXPECT_NE(text.find("error: (message \"value {}\" could not be formatted: printer on fire)"),
              std::string::npos)
        << text;
}

TEST_F(LogTest, RotatesAtTheSizeLimitKeepingOneOlderFile)
{
    const auto path = m_dir / "tarq.log";
    const auto older = m_dir / "tarq.log.1";
    constexpr std::uint64_t limit = 1000;
    ASSERT_TRUE(Log::setFile(path, limit));
    Logger log{"rotation"};
    for (int i = 0; i < 100; ++i) {
        log.notice("line {:03}", i);
    }
    Log::closeFile();

    EXPECT_LE(std::filesystem::file_size(path), limit);
    EXPECT_LE(std::filesystem::file_size(older), limit);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "tarq.log.2"));
    const auto current = readLines(path);
    const auto previous = readLines(older);
    ASSERT_FALSE(current.empty());
    ASSERT_FALSE(previous.empty());
    EXPECT_TRUE(endsWith(current.back(), "line 099")) << current.back();
    // No line is lost at the seam between the two files.
    const int lastOld = std::stoi(previous.back().substr(previous.back().size() - 3));
    EXPECT_TRUE(endsWith(current.front(), fmt::format("line {:03}", lastOld + 1)));
}

TEST_F(LogTest, AFileAnotherProcessRotatedIsReopenedNotRotatedAgain)
{
    const auto path = m_dir / "tarq.log";
    const auto older = m_dir / "tarq.log.1";
    ASSERT_TRUE(Log::setFile(path, 300));
    Logger log{"shared"};
    log.notice("ours before");
    // The other process rotates and starts the new file.
    std::filesystem::rename(path, older);
    m_dir.write("tarq.log", "other process\n");
    // Our lines go on into the renamed file until it is full by our count.
    for (int i = 0; i < 100 && readFile(path).find("ours after") == std::string::npos; ++i) {
        log.notice("ours after {}", i);
    }
    Log::closeFile();

    const auto kept = readFile(older);
    EXPECT_NE(kept.find("ours before"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("other process"), std::string::npos) << "rotated over: " << kept;
    const auto current = readFile(path);
    EXPECT_TRUE(current.starts_with("other process\n")) << current;
    EXPECT_NE(current.find("ours after"), std::string::npos) << current;
}

TEST_F(LogTest, LinesFromManyThreadsArriveWhole)
{
    const auto path = m_dir / "tarq.log";
    ASSERT_TRUE(Log::setFile(path));
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            Logger log{fmt::format("thread{}", t)};
            for (int i = 0; i < 200; ++i) {
                log.info("message {} of {}", i, t);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    Log::closeFile();
    const auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& line : lines) {
        const auto at = line.find(" tarqapp.automation:thread");
        ASSERT_NE(at, std::string::npos) << line;
        const char thread = line[at + 26];
        EXPECT_TRUE(endsWith(line, fmt::format(" of {}", thread))) << line;
    }
}

TEST_F(LogTest, SetFileFailsForAPathThatCannotBeAFile)
{
    const auto blocker = m_dir.write("plain-file", "x");
    std::string text;
    {
        StderrCapture capture(m_dir / "stderr.txt");
        EXPECT_FALSE(Log::setFile(blocker / "tarq.log"));
        text = capture.text();
    }
    EXPECT_NE(text.find("could not be opened"), std::string::npos) << text;
    EXPECT_NO_THROW(Logger{"after"}.error("still fine"));
}

// Run as a child by the test below, with TARQ_LOG_LEVEL set.
TARQ_CHILD_BODY(printLogThreshold)
{
    std::printf("threshold=%s\n", std::string(logLevelName(Log::threshold())).c_str());
    return 0;
}

TEST(LogEnvironmentTest, TarqLogLevelSetsTheStartingThreshold)
{
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {{"debug", "threshold=debug"}, {"Error", "threshold=error"},
                          {"loud", "threshold=notice"}};
    for (const auto& c : cases) {
        const auto child = test::runChild("printLogThreshold", {{"TARQ_LOG_LEVEL", c.value}});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        EXPECT_NE(child.output.find(c.expected), std::string::npos) << c.value << ": " << child.output;
        if (c.value == "loud") {
            EXPECT_NE(child.output.find("TARQ_LOG_LEVEL \"loud\" is not a log level"), std::string::npos)
                << child.output;
        }
    }
}

} // namespace
} // namespace tarq
