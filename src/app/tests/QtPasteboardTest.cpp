#include "app/QtPasteboard.h"

#include "desktop/ClipboardTools.h"

#include "core/Cancellation.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;

// Runs `work` on a worker while this, the GUI thread, serves the calls it
// posts. Past the deadline the worker's token is stopped, so a call that is
// never served ends the test with CancellationError instead of hanging it.
template <class Work>
auto onWorker(Work work) {
    std::stop_source deadline;
    auto result = std::async(std::launch::async, std::move(work), deadline.get_token());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (result.wait_for(0s) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > until)
            deadline.request_stop();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return result.get();
}

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

TEST(QtPasteboardTest, WritesAndReadsTextAndFilesFromAWorker) {
    auto board = std::make_shared<QtPasteboard>();
    struct Seen {
        bool textWritten, filesWritten;
        std::int64_t before, afterText, afterFiles;
        std::vector<std::string> textTypes;
        std::optional<std::string> utf8, plain, absent, uris, copied;
        std::vector<std::string> paths;
    };
    const Seen seen = onWorker([&](std::stop_token stop) {
        Seen s{};
        s.before = board->changeCount(stop);
        s.textWritten = board->writeText("Gr\u00FC\u00DFe\nline 2", stop);
        s.afterText = board->changeCount(stop);
        s.textTypes = board->types(stop);
        s.utf8 = board->data("text/plain;charset=utf-8", stop);
        s.plain = board->data("text/plain", stop);
        s.absent = board->data("image/png", stop);
        s.filesWritten = board->writeFiles({"/tmp/a b.txt", "/tmp/\u00FC#1"}, stop);
        s.afterFiles = board->changeCount(stop);
        s.uris = board->data("text/uri-list", stop);
        s.copied = board->data("x-special/gnome-copied-files", stop);
        s.paths = desktop::Clipboard::filePaths(*board, stop);
        return s;
    });
    EXPECT_TRUE(seen.textWritten);
    EXPECT_EQ(seen.textTypes, (std::vector<std::string>{"text/plain;charset=utf-8", "text/plain"}));
    EXPECT_EQ(seen.utf8, "Gr\u00FC\u00DFe\nline 2");
    EXPECT_EQ(seen.plain, seen.utf8);
    EXPECT_EQ(seen.absent, std::nullopt);

    EXPECT_TRUE(seen.filesWritten);
    EXPECT_EQ(seen.uris, "file:///tmp/a%20b.txt\r\nfile:///tmp/%C3%BC%231\r\n");
    EXPECT_EQ(seen.copied, "copy\nfile:///tmp/a%20b.txt\nfile:///tmp/%C3%BC%231");
    EXPECT_EQ(seen.paths, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/\u00FC#1"}));
    // Qt's own reading of the list, as a file manager built on it would see it.
    const QList<QUrl> urls = clipboard().mimeData()->urls();
    EXPECT_EQ(urls, (QList<QUrl>{QUrl::fromLocalFile("/tmp/a b.txt"), QUrl::fromLocalFile("/tmp/\u00FC#1")}));

    EXPECT_GT(seen.afterText, seen.before);
    EXPECT_GT(seen.afterFiles, seen.afterText);

    // A change made elsewhere in the application counts too.
    clipboard().setText("from elsewhere");
    const auto [count, text] = onWorker([&](std::stop_token stop) {
        return std::pair(board->changeCount(stop), desktop::Clipboard::text(*board, stop));
    });
    EXPECT_GT(count, seen.afterFiles);
    EXPECT_EQ(text, "from elsewhere");
}

// Another X client owns the clipboard: a Tk program, as a password manager
// would, offering text with KDE's hint or without it.
TEST(QtPasteboardTest, ReadsAnotherApplicationsEntryAndWithholdsItWhenConcealed) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display for another application to own the clipboard";
    auto board = std::make_shared<QtPasteboard>();
    const desktop::ClipboardReadTool reader{board};
    for (const bool concealed : {true, false}) {
        SCOPED_TRACE(concealed ? "concealed" : "plain");
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start("python3", {"-c", R"(
import sys, tkinter
root = tkinter.Tk()
root.withdraw()
root.clipboard_clear()
root.clipboard_append('hunter2')
if sys.argv[1] == 'conceal':
    root.clipboard_append('secret', type='x-kde-passwordManagerHint')
root.update()
print('ready', flush=True)
root.mainloop()
)",
                                concealed ? "conceal" : "show"});
        ASSERT_TRUE(owner.waitForReadyRead(20'000)) << "python3 with Tk is needed";
        ASSERT_EQ(owner.readLine().trimmed(), "ready");
        // Qt keeps the last owner's list of types until it has heard of the new
        // owner; a read before that would mix the two.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto types = board->types({});
                return !types.empty() &&
                       std::ranges::count(types, std::string("x-kde-passwordManagerHint")) ==
                           (concealed ? 1 : 0);
            },
            20'000))
            << "the application hears of the new owner";

        const ToolResult result = onWorker([&](std::stop_token stop) {
            ToolExecutionContext context;
            context.stop = stop;
            return reader.execute({JSONValue::object(), false, {}}, context);
        });
        owner.kill();
        owner.waitForFinished();

        EXPECT_EQ(*result.output.find("concealed"), JSONValue(concealed));
        EXPECT_EQ(*result.output.find("text"), concealed ? JSONValue() : JSONValue("hunter2"));
        bool hinted = false;
        for (const auto& type : *result.output.find("types")->asArray())
            hinted = hinted || type == JSONValue("x-kde-passwordManagerHint");
        EXPECT_EQ(hinted, concealed);
    }
}

TEST(QtPasteboardTest, AStopEndsTheWaitAndDropsTheQueuedCall) {
    auto board = std::make_shared<QtPasteboard>();
    clipboard().setText("kept");
    // Every change the clipboard goes through from here, whoever makes it.
    QStringList seen;
    const auto watching = QObject::connect(&clipboard(), &QClipboard::dataChanged, &clipboard(),
                                           [&seen] { seen << clipboard().text(); });

    // Nothing serves the GUI thread here: only the stop ends the wait.
    std::stop_source stop;
    std::atomic<bool> calling{false};
    auto waiting = std::async(std::launch::async, [&] {
        calling = true;
        return board->types(stop.get_token());
    });
    while (!calling)
        std::this_thread::yield();
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    EXPECT_THROW(waiting.get(), CancellationError);

    // A write abandoned before the GUI thread reached it never lands.
    auto late = std::async(std::launch::async, [&] { return board->writeText("late", stop.get_token()); });
    EXPECT_THROW(late.get(), CancellationError);
    QCoreApplication::processEvents();
    // Another program on the display may take the clipboard meanwhile, so
    // its changes are not counted; none of them ever held "late".
    EXPECT_NE(clipboard().text().toStdString(), "late");
    EXPECT_FALSE(seen.contains("late")) << seen.join(", ").toStdString();
    QObject::disconnect(watching);
}

} // namespace
} // namespace tarq::app
