// Pastes into the code editor while another X client keeps taking the
// clipboard back, as a clipboard manager or a password manager does: every
// paste inserts one owner's text whole, and neither a paste racing a change
// of owner nor an editor that goes with a paste queued for it crashes (the
// sanitizer build watches every read).
#include "features/code/tests/EditorTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace tarq::features::code {
namespace {

TEST(CodeTextViewPasteTest, PastesWholeTextsWhileAnotherProgramKeepsTakingTheClipboard) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display for another program to own the clipboard";
    QProcess owner;
    owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    owner.start("python3", {"-c", R"(
import itertools, tkinter
root = tkinter.Tk()
root.withdraw()
count = itertools.count()
def take():
    n = next(count)
    root.clipboard_clear()
    root.clipboard_append('tk %d\r\n' % n if n % 2 else 'tk %d\n' % n)
    root.after(3, take)
take()
print('ready', flush=True)
root.mainloop()
)"});
    ASSERT_TRUE(owner.waitForReadyRead(20'000)) << "python3 with Tk is needed";
    ASSERT_EQ(owner.readLine().trimmed(), "ready");

    test::EditorFixture fixture(CodeLanguage::yaml);
    CodeTextView& view = fixture.text();
    view.setFocus();
    QClipboard& clipboard = *QGuiApplication::clipboard();
    constexpr int kPastes = 300;
    for (int i = 0; i < kPastes; ++i) {
        if (i % 3 == 0)
            clipboard.setText(QString("ours %1\n").arg(i));
        view.moveCursor(QTextCursor::End);
        QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
        if (i % 10 == 0) {
            // An editor that goes with a paste queued for it.
            auto doomed = std::make_unique<test::EditorFixture>(CodeLanguage::yaml);
            QCoreApplication::postEvent(
                &doomed->text(), new QKeyEvent(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
        }
        QCoreApplication::processEvents();
    }
    owner.kill();
    owner.waitForFinished();

    // Whole entries only, one per paste that found text.
    const QStringList lines = view.text().split('\n', Qt::SkipEmptyParts);
    EXPECT_GE(lines.size(), kPastes / 2);
    const QRegularExpression whole("^(tk|ours) \\d+$");
    for (const QString& line : lines)
        EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

} // namespace
} // namespace tarq::features::code
