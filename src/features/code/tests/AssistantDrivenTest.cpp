// The assistant in the studio's column, driven by clicks and keys as a person would.

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/code/tests/AssistantFixture.h"

#include "ui/SegmentedControl.h"
#include "ui/tests/Shots.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace tarq::features::code::test {
namespace {

class DrivenFixture : public AssistantFixture {
protected:
    void SetUp() override {
        AssistantFixture::SetUp();
        if (IsSkipped())
            return;
        startApp();
        installScriptsTab();
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        row->addWidget(new CodeStudioView(*studio, *app, *m_services, window.get()), 1);
        window->resize(1280, 760);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get(), 3000);
        // The studio's own column, as a person opens it.
        QTest::mouseClick(find<QToolButton>("code.assistant.toggle"), Qt::LeftButton);
    }
    void TearDown() override {
        window.reset();
        AssistantFixture::TearDown();
    }

    template <class T = QWidget> T* find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    ScriptsView* scriptsTab() const { return window->findChild<ScriptsView*>(); }

    std::unique_ptr<QWidget> window;
};

// With the assistant open beside the Scripts tab, the console's policy note
// still reads whole, at the window's usual width and at its smallest.
TEST_F(DrivenFixture, ThePolicyNoteReadsWholeBesideTheAssistant) {
    QTest::mouseClick(find<ui::SegmentedControl>("code.tab")->button(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scriptsTab() != nullptr; }, 60000));
    ASSERT_TRUE(studio->showAssistant());
    for (const QSize size : {QSize(1065, 800), QSize(765, 620)}) {
        window->setFixedSize(size);
        QApplication::processEvents();
        auto* note = find<QLabel>("code.console.policy.text");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return note && note->isVisible() && note->width() > 0; }, 60000));
        EXPECT_GE(note->width(), note->sizeHint().width()) << size.width();
        for (bool dark : {false, true})
            ui::ShotRenderer::render(*window, size, dark, 0.1,
                                     ui::test::shotsFolder() / ("code-scripts-assistant-" + std::to_string(size.width()) +
                                                                (dark ? "-dark.png" : "-light.png")));
        window->show();
    }
}

TEST_F(DrivenFixture, GenerateReviewAcceptUndoAndTheBufferSurvivesATabSwitch) {
    auto* tabs = find<ui::SegmentedControl>("code.tab");
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scriptsTab() != nullptr; }, 60000));
    const QString before = scriptsTab()->editor()->text();

    answerText("Here it is:\n```python\nprint('hello from the assistant')\n```\nIt prints once.");
    auto* prompt = find<QPlainTextEdit>("code.assistant.prompt");
    prompt->setFocus();
    QTest::keyClicks(prompt, "print a greeting");
    QTest::mouseClick(find<QPushButton>("code.assistant.generate"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find<QPushButton>("code.assistant.review")->isVisible(); },
                                30000));
    EXPECT_TRUE(find<QPlainTextEdit>("code.assistant.answer")->toPlainText().endsWith("It prints once."));

    QTest::mouseClick(find<QPushButton>("code.assistant.review"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("code.diff.accept") != nullptr; }, 60000));
    QTest::mouseClick(find<QPushButton>("code.diff.accept"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scriptsTab() && scriptsTab()->isVisible(); }, 60000));
    EXPECT_EQ(scriptsTab()->editor()->text(), "print('hello from the assistant')\n");
    EXPECT_FALSE(find<QPushButton>("code.assistant.review")->isVisible());

    CodeTextView* text = scriptsTab()->editor()->textView();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(scriptsTab()->editor()->text(), before);
    studio->scripts().editor().redo();
    EXPECT_EQ(studio->scripts().text(), "print('hello from the assistant')\n");

    QTest::mouseClick(tabs->button(0), Qt::LeftButton);
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return scriptsTab() && scriptsTab()->isVisible() &&
                   scriptsTab()->editor()->text() == "print('hello from the assistant')\n";
        },
        60000));
    // The document came back with its history: Undo still reaches the text before.
    text = scriptsTab()->editor()->textView();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(scriptsTab()->editor()->text(), before);
}

} // namespace
} // namespace tarq::features::code::test
