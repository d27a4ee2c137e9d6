#include "tools/documents/DocumentTools.h"
#include "tools/files/FileTools.h"

#include "tools/ToolExecutor.h"
#include "tools/files/tests/FileToolFixture.h"
#include "tools/tests/ExecutorTestSupport.h"

#include "core/Date.h"

#include <gmock/gmock.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <functional>

namespace tarq::tools::test {
namespace {

using ::testing::IsEmpty;

constexpr std::string_view kChanged =
    " changed while the approval was pending; nothing was read or written.";

// Approves every request, after running `whilePending`: what happens on disk
// while the approval card is open.
class ApprovingLater : public ApprovalBroker {
public:
    std::function<void()> whilePending = [] {};

    ApprovalResponse requestApproval(const ApprovalRequest&, std::stop_token) override {
        whilePending();
        return ApprovalResponse::ApproveOnce{};
    }
};

// Every open, read or change inside one folder, from the moment it is made.
class Touches {
public:
    explicit Touches(const fs::path& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(m_fd, folder.c_str(), IN_ALL_EVENTS), 0);
    }
    ~Touches() { ::close(m_fd); }
    Touches(const Touches&) = delete;
    Touches& operator=(const Touches&) = delete;

    // The names touched so far ("." for the folder itself), in order.
    std::vector<std::string> seen() const {
        std::vector<std::string> names;
        alignas(inotify_event) std::array<char, 16384> buffer;
        for (;;) {
            const auto length = ::read(m_fd, buffer.data(), buffer.size());
            if (length <= 0)
                return names;
            for (std::size_t offset = 0; offset < static_cast<std::size_t>(length);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                offset += sizeof(inotify_event) + event->len;
                names.emplace_back(event->len > 0 ? event->name : ".");
            }
        }
    }

private:
    int m_fd;
};

// The file and document tools under the real executor, with a policy that
// asks for approval of every call: the approval broker's callback is where a
// link is swapped in after the paths were judged.
class JudgedPathsThroughExecutorTest : public FileToolTest {
protected:
    JudgedPathsThroughExecutorTest() {
        m_registry.registerAll(fileTools(m_paths));
        m_registry.registerAll(documentTools(m_paths));
        m_policy.decide = [](const AccessRequest& access) {
            return PolicyDecision::NeedsApproval{
                {"ap-1", access, access.capabilities, "needs approval", Date()}};
        };
    }

    fs::path outside() const { return m_temp / "outside"; }

    ToolResult invoke(const std::string& tool, JSONValue arguments) {
        auto context = support::contextFor("run-1", work());
        context.artifactsDirectory = m_context.artifactsDirectory;
        return m_executor.invoke(support::callOf("c1", tool, std::move(arguments)), context, {});
    }

    // A fresh working folder with one file of every kind the tools read, and a
    // folder outside it that the run holds no grant for.
    void prepare() {
        fs::remove_all(work());
        fs::remove_all(outside());
        fs::remove_all(m_context.artifactsDirectory);
        fs::create_directories(m_context.artifactsDirectory);
        for (const auto* name :
             {"f.txt", "g.txt", "sub/f.txt", "t.csv", "d.json", "p.png", "d.pdf", "book.xlsx"})
            file(name, "inside\n");
        zipOf("a.zip", {{"x.txt", "zipped"}});
        fs::create_directories(outside());
        std::ofstream(outside() / "secret.txt") << "outside secret";
        std::ofstream(outside() / "f.txt") << "outside f";
    }

    // Puts a link at `relative` in the working folder (replacing what stands
    // there) to `target` in the outside folder ("" for the folder itself).
    void swapIn(const std::string& relative, const std::string& target) const {
        fs::remove_all(work(relative));
        fs::create_symlink(target.empty() ? outside() : outside() / target, work(relative));
    }

    Redactor m_redactor;
    ToolRegistry m_registry;
    support::FakePolicy m_policy;
    ApprovingLater m_approvals;
    ToolExecutor m_executor{{.registry = m_registry,
                             .policy = m_policy,
                             .approvals = m_approvals,
                             .redactor = m_redactor,
                             .paths = m_paths}};
};

TEST_F(JudgedPathsThroughExecutorTest, ALinkSwappedInWhileTheApprovalIsOpenIsNeverFollowed) {
    struct Row {
        std::string tool;
        JSONValue arguments;
        std::string swapped; // in the working folder, made a link …
        std::string target;  // … to this in the outside folder ("" for the folder)
        std::string refused; // the path the refusal names, in the working folder
    };
    using O = JSONValue;
    const auto args = &JSONValue::object;
    const std::vector<Row> rows = {
        {"filesystem.read", args({{"path", "f.txt"}}), "f.txt", "secret.txt", "f.txt"},
        {"filesystem.read", args({{"path", "sub/f.txt"}}), "sub", "", "sub/f.txt"},
        {"filesystem.write", args({{"path", "f.txt"}, {"content", "new"}, {"overwrite", true}}),
         "f.txt", "secret.txt", "f.txt"},
        {"filesystem.write", args({{"path", "f.txt"}, {"content", "more"}, {"mode", "append"}}),
         "f.txt", "secret.txt", "f.txt"},
        {"filesystem.write", args({{"path", "new.txt"}, {"content", "new"}}), "new.txt", "new.txt",
         "new.txt"},
        {"filesystem.write", args({{"path", "sub/new.txt"}, {"content", "new"}}), "sub", "",
         "sub/new.txt"},
        {"filesystem.write", args({{"path", "sub/f.txt"}, {"content", "new"}, {"overwrite", true}}),
         "sub", "", "sub/f.txt"},
        {"filesystem.mkdir", args({{"path", "sub/made"}}), "sub", "", "sub/made"},
        {"filesystem.list", args({{"path", "sub"}}), "sub", "", "sub"},
        {"filesystem.search", args({{"path", "sub"}, {"content", "outside"}}), "sub", "", "sub"},
        {"filesystem.metadata", args({{"path", "f.txt"}}), "f.txt", "secret.txt", "f.txt"},
        {"filesystem.checksum", args({{"path", "f.txt"}}), "f.txt", "secret.txt", "f.txt"},
        {"filesystem.compare", args({{"source", "f.txt"}, {"destination", "g.txt"}}), "g.txt",
         "secret.txt", "g.txt"},
        {"filesystem.copy", args({{"source", "f.txt"}, {"destination", "copy.txt"}}), "f.txt",
         "secret.txt", "f.txt"},
        {"filesystem.copy", args({{"source", "f.txt"}, {"destination", "sub/copy.txt"}}), "sub", "",
         "sub/copy.txt"},
        {"filesystem.move", args({{"source", "f.txt"}, {"destination", "sub/moved.txt"}}), "sub",
         "", "sub/moved.txt"},
        {"filesystem.move", args({{"source", "sub/f.txt"}, {"destination", "moved.txt"}}), "sub",
         "", "sub/f.txt"},
        {"filesystem.delete", args({{"path", "sub/f.txt"}}), "sub", "", "sub/f.txt"},
        {"filesystem.archive", args({{"source", "sub"}, {"destination", "b.zip"}}), "sub", "",
         "sub"},
        {"filesystem.unarchive", args({{"source", "a.zip"}, {"destination", "sub"}}), "sub", "",
         "sub"},
        {"filesystem.waitForChange", args({{"path", "f.txt"}, {"timeoutSeconds", 1}}), "f.txt",
         "secret.txt", "f.txt"},
        {"documents.xlsxRead", args({{"path", "book.xlsx"}}), "book.xlsx", "secret.txt",
         "book.xlsx"},
        {"documents.csvRead", args({{"path", "t.csv"}}), "t.csv", "secret.txt", "t.csv"},
        {"documents.csvWrite", args({{"path", "sub/t.csv"}, {"rows", O::array({O::array({"a"})})}}),
         "sub", "", "sub/t.csv"},
        {"documents.jsonQuery", args({{"path", "d.json"}}), "d.json", "secret.txt", "d.json"},
        {"documents.textStats", args({{"path", "f.txt"}}), "f.txt", "secret.txt", "f.txt"},
        {"documents.imageInfo", args({{"path", "p.png"}}), "p.png", "secret.txt", "p.png"},
        {"documents.imageConvert", args({{"source", "p.png"}, {"destination", "out.png"}}), "p.png",
         "secret.txt", "p.png"},
        {"documents.pdfText", args({{"path", "d.pdf"}}), "d.pdf", "secret.txt", "d.pdf"},
        {"documents.pdfInfo", args({{"path", "d.pdf"}}), "d.pdf", "secret.txt", "d.pdf"},
        {"documents.renderPDF", args({{"destination", "sub/r.pdf"}, {"content", "# Report"}}),
         "sub", "", "sub/r.pdf"},
    };
    for (const auto& row : rows) {
        const auto label = row.tool + " " + row.arguments.serialized();
        prepare();
        const Touches touches(outside());
        m_approvals.whilePending = [&] { swapIn(row.swapped, row.target); };
        const auto result = invoke(row.tool, row.arguments);
        EXPECT_EQ(result.status, ToolStatus::denied) << label;
        EXPECT_EQ(result.failure ? result.failure->message : result.summary,
                  shown(work(row.refused)) + std::string(kChanged))
            << label;
        EXPECT_THAT(touches.seen(), IsEmpty()) << label;
        EXPECT_EQ(contents((outside() / "secret.txt").string()), "outside secret") << label;
        EXPECT_TRUE(fs::is_empty(fs::path(m_context.artifactsDirectory))) << label;
    }
}

TEST_F(JudgedPathsThroughExecutorTest, LinksThatStoodWhenTheCallWasJudgedStillLeadToTheirTargets) {
    file("real/f.txt", "real");
    fs::create_symlink(work("real/f.txt"), work("link.txt"));
    fs::create_symlink(work("real"), work("linked"));

    auto result = invoke("filesystem.read", JSONValue::object({{"path", "link.txt"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(*result.output.find("content"), "real");

    result =
        invoke("filesystem.write",
               JSONValue::object({{"path", "link.txt"}, {"content", "new"}, {"overwrite", true}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(contents(work("real/f.txt")), "new");
    EXPECT_TRUE(fs::is_symlink(work("link.txt")));

    result = invoke("filesystem.write",
                    JSONValue::object({{"path", "linked/made/n.txt"}, {"content", "made"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(contents(work("real/made/n.txt")), "made");

    result = invoke("filesystem.list", JSONValue::object({{"path", "linked"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_EQ(*result.output.find("count"), 2);

    result = invoke("filesystem.delete", JSONValue::object({{"path", "link.txt"}}));
    ASSERT_EQ(result.status, ToolStatus::succeeded) << result.summary;
    EXPECT_FALSE(fs::exists(fs::symlink_status(work("link.txt"))));
    EXPECT_EQ(contents(work("real/f.txt")), "new");
}

} // namespace
} // namespace tarq::tools::test
