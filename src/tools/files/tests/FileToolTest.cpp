#include "tools/files/FileTool.h"
#include "tools/files/FileToolManifests.h"

#include "tools/files/tests/FileToolFixture.h"

namespace tarq::tools::test {
namespace {

// The base's ways of reaching judged paths, opened up for the tests.
class Probe : public FileTool {
public:
    explicit Probe(const PathResolver& paths)
        : FileTool(FileToolManifests::filesystem("filesystem.read"), paths) {}
    ToolRequirements requirements(const ToolInput&, const ToolExecutionContext&) const override {
        return {};
    }
    ToolResult execute(const ToolInput&, const ToolExecutionContext&) const override {
        return ToolResult::success(nullptr, "");
    }

    using FileTool::Access;
    using FileTool::hold;
    using FileTool::judged;
    using FileTool::openDirectory;
    using FileTool::openRegularFile;
    using FileTool::place;
    using FileTool::standing;
};

class FileToolJudgedPathsTest : public FileToolTest {
protected:
    FileToolJudgedPathsTest() {
        file("sub/f.txt", "inside");
        file("f.txt", "inside");
        fs::create_directories(outside());
        std::ofstream(outside() / "f.txt") << "outside";
    }

    fs::path outside() const { return m_temp / "outside"; }
    std::string changed(const std::string& relative) const {
        return shown(work(relative)) +
               " changed while the approval was pending; nothing was read or written.";
    }
    // A link put in place of `relative` after the path was judged.
    void swapIn(const std::string& relative, const fs::path& target) const {
        fs::remove_all(work(relative));
        fs::create_symlink(target, work(relative));
    }
    template <class Work> std::string refusal(Work&& work) const {
        const auto error = tarq::test::thrown<ToolError>(std::forward<Work>(work));
        return error ? error->what() : "no refusal";
    }

    Probe m_probe{m_paths};
};

TEST_F(FileToolJudgedPathsTest, APathIsActedOnOnlyAsItWasJudged) {
    const ToolInput input{JSONValue::object({{"path", "f.txt"}})};
    auto context = m_context;
    EXPECT_EQ(m_probe.judged(input, "path", context, Probe::Access::write), work("f.txt"));

    context.judged = {Capability::FileRead{work("f.txt")}};
    EXPECT_EQ(m_probe.judged(input, "path", context, Probe::Access::read), work("f.txt"));
    EXPECT_EQ(refusal([&] { m_probe.judged(input, "path", context, Probe::Access::write); }),
              changed("f.txt"));

    swapIn("f.txt", outside() / "f.txt");
    EXPECT_EQ(refusal([&] { m_probe.judged(input, "path", context, Probe::Access::read); }),
              changed("f.txt"));
}

// A link swapped in after the check: the judged path is still reached from
// "/" without following it, and refused.
TEST_F(FileToolJudgedPathsTest, ALinkOnTheWayToAJudgedPathIsRefusedNotFollowed) {
    swapIn("sub", outside());
    EXPECT_EQ(refusal([&] { m_probe.openRegularFile(work("sub/f.txt")); }), changed("sub/f.txt"));
    EXPECT_EQ(refusal([&] { m_probe.openDirectory(work("sub")); }), changed("sub"));
    EXPECT_EQ(refusal([&] { m_probe.hold(work("sub/f.txt")); }), changed("sub/f.txt"));
    EXPECT_EQ(refusal([&] { m_probe.place(work("sub/new/n.txt"), true, "Creating"); }),
              changed("sub/new/n.txt"));
    EXPECT_FALSE(fs::exists(outside() / "new"));

    swapIn("f.txt", outside() / "f.txt");
    EXPECT_EQ(refusal([&] { m_probe.openRegularFile(work("f.txt")); }), changed("f.txt"));
    const auto item = m_probe.place(work("f.txt"), false, "Writing");
    ASSERT_TRUE(item);
    EXPECT_EQ(refusal([&] { m_probe.standing(*item, work("f.txt")); }), changed("f.txt"));
    EXPECT_EQ(contents((outside() / "f.txt").string()), "outside");
}

} // namespace
} // namespace tarq::tools::test
