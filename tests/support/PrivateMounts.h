#pragma once

#include <cstddef>
#include <filesystem>

namespace tarq::test {

// Tests that need a disk of their own (a full one, a read-only one) run again
// in a child process in a private mount namespace, so that what they mount
// ends with that process, even when it is killed, and no other process sees it:
//
//     TEST(DiskTest, FullDisk) {
//         if (!test::inPrivateMounts())
//             return test::rerunInPrivateMounts(); // the same test, in the child
//         test::SmallDisk disk(folder, 4 << 20);
//         ...
//     }
//
// Mounting needs root (as on CI) and the unshare tool: without them the test
// is skipped, which fails under CI.
bool inPrivateMounts();
// Runs the current test again in the child and waits for it: its failure
// fails this test with the child's output, its skip skips it.
void rerunInPrivateMounts();

// A tmpfs of `bytes` mounted over `folder` (made when missing) in the private
// mount namespace; unmounted when this goes away.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    // Takes up every block left with one file, so the next write that needs
    // a block fails with ENOSPC; space() gives it back.
    void fill();
    // Takes up every file left (an inode each), so that making a file or a
    // folder fails with ENOSPC while writes into existing files go on.
    void fillFiles();
    // Gives back the blocks and the files taken.
    void space();
    // Remounts it read-only (writes fail with EROFS), or writable again.
    void setReadOnly(bool readOnly);

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    unsigned long m_files = 0; // the files the disk had before fillFiles(), if called
};

} // namespace tarq::test
