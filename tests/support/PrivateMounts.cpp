#include "tests/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tarq::test {

namespace {

constexpr const char* kVariable = "TARQ_PRIVATE_MOUNTS";
constexpr const char* kFiller = ".filler";
// The test main's status for a run whose tests were skipped.
constexpr int kSkippedStatus = 77;

bool onCI() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

std::string quoted(const std::string& text) {
    std::string made = "'";
    for (char c : text)
        made += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return made + "'";
}

} // namespace

bool inPrivateMounts() {
    const char* value = std::getenv(kVariable);
    return value && std::string(value) == "1";
}

void rerunInPrivateMounts() {
    if (::geteuid() != 0 ||
        std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
        if (onCI())
            FAIL() << "this test mounts a disk of its own and needs root and unshare, as on CI";
        GTEST_SKIP() << "mounting a disk of its own needs root and unshare";
    }
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = fmt::format("{}.{}", test->test_suite_name(), test->name());
    // The shards' variables would filter the one test out of the child.
    const std::string command =
        fmt::format("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_FILTER {}=1 unshare "
                    "--mount --propagation "
                    "private {} --gtest_filter={} 2>&1",
                    kVariable, quoted(std::filesystem::read_symlink("/proc/self/exe").string()),
                    quoted(filter));
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_TRUE(child) << std::strerror(errno);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), child))
        output.append(chunk.data(), read);
    const int status = ::pclose(child);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == kSkippedStatus) {
        if (onCI())
            FAIL() << "skipped in its private mount namespace:\n" << output;
        GTEST_SKIP() << output;
    }
    EXPECT_EQ(code, 0) << "in its private mount namespace:\n" << output;
}

SmallDisk::SmallDisk(const std::filesystem::path& folder, std::size_t bytes) : m_folder(folder) {
    if (!inPrivateMounts()) {
        ADD_FAILURE() << "a small disk is mounted only in a private mount namespace";
        return;
    }
    std::filesystem::create_directories(folder);
    // Nothing mounted here reaches the namespace this one was copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ADD_FAILURE() << "cannot make the mounts private: " << std::strerror(errno);
        return;
    }
    const std::string options = fmt::format("size={},mode=0700", bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a small disk at " << folder << ": " << std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk() {
    if (m_mounted && ::umount2(m_folder.c_str(), MNT_DETACH) != 0)
        ADD_FAILURE() << "cannot unmount " << m_folder << ": " << std::strerror(errno);
}

void SmallDisk::fill() {
    const auto filler = m_folder / kFiller;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::vector<char> block(64 * 1024, 'x');
    std::size_t size = block.size();
    // Down to single bytes, so that not even a partial block is left over.
    while (size > 0) {
        const auto written = ::write(fd, block.data(), size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
            size /= 2;
        }
    }
    ::close(fd);
}

void SmallDisk::fillFiles() {
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(m_folder.c_str(), &disk), 0) << std::strerror(errno);
    if (m_files == 0)
        m_files = disk.f_files;
    // A tmpfs takes as many files as those it has in use, and no more.
    const std::string options = fmt::format("nr_inodes={}", disk.f_files - disk.f_ffree);
    ASSERT_EQ(::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      options.c_str()),
              0)
        << std::strerror(errno);
}

void SmallDisk::space() {
    std::error_code ignored;
    std::filesystem::remove(m_folder / kFiller, ignored);
    if (m_files == 0)
        return;
    const std::string options = fmt::format("nr_inodes={}", m_files);
    ASSERT_EQ(::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      options.c_str()),
              0)
        << std::strerror(errno);
}

void SmallDisk::setReadOnly(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    ASSERT_EQ(::mount(nullptr, m_folder.c_str(), nullptr, flags, nullptr), 0)
        << std::strerror(errno);
}

} // namespace tarq::test
