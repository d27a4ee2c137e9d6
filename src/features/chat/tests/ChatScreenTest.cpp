#include "features/chat/ChatCards.h"
#include "features/chat/ChatScreen.h"
#include "features/chat/Composer.h"
#include "features/chat/InlineMarkdown.h"
#include "features/chat/SessionList.h"
#include "features/chat/TranscriptView.h"
#include "features/chat/tests/ChatFixture.h"

#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/drafts/TypedText.h"
#include "ui/tests/FocusedRows.h"
#include "ui/tests/Shots.h"


#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tarq::features::chat {
namespace {

using services::test::Invocation;
using services::test::ScriptedExecution;
using test::eventually;

template <class T = QWidget> T* find(QWidget& root, const char* name) {
    return root.findChild<T*>(name);
}

QString labelText(QWidget& root, const char* name) {
    auto* label = find<QLabel>(root, name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

std::vector<QString> labelTexts(QWidget& root, const char* name) {
    std::vector<QString> texts;
    for (auto* label : root.findChildren<QLabel*>(name))
        texts.push_back(label->text());
    return texts;
}

TEST(ChatTextsTest, ShortPathsStatusLinesAndModeHelp) {
    const std::string home = QDir::homePath().toStdString();
    const std::pair<std::string, std::string> paths[] = {
        {home, "~"},
        {home + "/Documents/x", "~/Documents/x"},
        {home + "/Projects/app/src", "…/app/src"},
        {"/tmp", "/tmp"},
        {"/Volumes/Data/a/b", "…/a/b"},
        {"", ""},
    };
    for (const auto& [path, shown] : paths)
        EXPECT_EQ(shortPath(path), shown) << path;

    const std::pair<std::optional<RunStatus>, QString> lines[] = {
        {RunStatus::paused, "Paused before the next change"},
        {RunStatus::recovering, "Retrying after a provider error"},
        {RunStatus::waitingApproval, "Waiting for you"},
        {RunStatus::queued, "Working"},
        {RunStatus::failed, "Working"},
        {std::nullopt, "Working"},
    };
    for (const auto& [status, text] : lines)
        EXPECT_EQ(statusLine(status), text) << text.toStdString();
    EXPECT_EQ(modeHelp(ExecutionMode::scheduled), "Scheduled");
    EXPECT_EQ(modeHelp(ExecutionMode::review), "Review: read-only analysis; nothing is changed.");
}

TEST(InlineMarkdownTest, ReadsInlineMarkupOnlyAndEscapesTheRest) {
    const auto body = [](std::string_view text) {
        QString html = InlineMarkdown::toHTML(text);
        const QString open = "<div style=\"white-space:pre-wrap;\">";
        EXPECT_TRUE(html.startsWith(open)) << html.toStdString();
        return html.mid(open.size(), html.size() - open.size() - 6);
    };
    const std::pair<std::string, QString> cases[] = {
        {"Done: **bold** and *soft* and ~~gone~~", "Done: <b>bold</b> and <i>soft</i> and <s>gone</s>"},
        {"See [the docs](https://example.com/a?b=1&c=2).",
         "See <a href=\"https://example.com/a?b=1&amp;c=2\">the docs</a>."},
        {"# Not a heading\n\n  - not a list", "# Not a heading\n\n  - not a list"},
        {"[run me](javascript:alert(1))", "run me"},
        {"[file](file:///etc/passwd)", "file"},
        {"<script>x</script> & <https://a.example>",
         "&lt;script&gt;x&lt;/script&gt; &amp; <a href=\"https://a.example\">https://a.example</a>"},
        {"keep snake_case_names and 2 * 3 * 4", "keep snake_case_names and 2 * 3 * 4"},
        {"`a <b> **c**` then \\*literal\\*", "<code style=\"background-color:transparent;\">a &lt;b&gt; **c**</code> then *literal*"},
        {"**unclosed", "**unclosed"},
        {"mail <mailto:me@example.com>", "mail <a href=\"mailto:me@example.com\">me@example.com</a>"},
    };
    for (const auto& [markdown, html] : cases)
        EXPECT_EQ(body(markdown), html) << markdown;
    EXPECT_FALSE(InlineMarkdown::isOpenableLink("ftp://example.com"));
    EXPECT_TRUE(InlineMarkdown::isOpenableLink("HTTPS://example.com"));
}

TEST(ChatCardsTest, ToolRowsOpenToTheirDetailsAndShowRunningOutput) {
    ToolActivity running{.id = "c1", .toolID = "shell.run", .arguments = JSONValue::object(),
                         .liveOutput = ""};
    ToolRow row(running);
    EXPECT_FALSE(row.showsDetails());
    EXPECT_TRUE(find(row, "chat.tool.running"));

    std::string output;
    for (int i = 1; i <= 20; ++i)
        output += "line " + std::to_string(i) + (i < 20 ? "\n" : "");
    running.liveOutput = output;
    row.setActivity(running);
    EXPECT_TRUE(row.showsDetails());
    EXPECT_EQ(labelText(row, "chat.tool.output").split('\n').size(), ToolRow::kShownOutputLines);
    EXPECT_FALSE(find(row, "chat.tool.arguments")); // not opened: output only

    ToolActivity finished = running;
    finished.status = ToolStatus::denied;
    finished.durationMs = 1500;
    finished.tier = ApprovalTier::consequential;
    finished.liveOutput.clear();
    row.setActivity(finished);
    EXPECT_FALSE(row.showsDetails());
    EXPECT_FALSE(find<ui::StatusBadge>(row, "chat.tool.status")->isCompact());
    EXPECT_EQ(labelText(row, "chat.tool.duration").toStdString(), ui::Format::duration(1.5));
    QTest::mouseClick(find<QAbstractButton>(row, "chat.tool.header"), Qt::LeftButton);
    EXPECT_TRUE(row.isExpanded());
    EXPECT_EQ(labelText(row, "chat.tool.arguments"), "{}");
    EXPECT_TRUE(row.findChild<ui::TierBadge*>());

    finished.status = ToolStatus::succeeded;
    finished.arguments = JSONValue();
    row.setActivity(finished);
    EXPECT_TRUE(find<ui::StatusBadge>(row, "chat.tool.status")->isCompact());
    EXPECT_FALSE(find(row, "chat.tool.arguments")); // null arguments show nothing
    EXPECT_TRUE(row.isExpanded());
}

struct ChatScreenTest : test::ChatFixture {
    // A finished run with a plan, a tool call, a check and produced files.
    // The run waits until the chat follows it (`subscribed`).
    void scriptFinishedRun(test::Hold subscribed) {
        std::ofstream(workspace / "report.md") << "# Report\n";
        execution.script = [this, subscribed](Invocation& call) {
            subscribed->wait(call);
            const std::string& runID = call.request.runID;
            AgentPlan plan{"Summarise", {{"s1", "Read the notes", PlanStep::Status::done, {}, ""},
                                         {"s2", "Write the report", PlanStep::Status::done, {}, ""},
                                         {"s3", "Email it", PlanStep::Status::skipped, {}, ""}}, 1};
            event(runID, RunEvent::Kind::userMessage, call.request.task.objective);
            call.observer.onPlan(plan);
            event(runID, RunEvent::Kind::planUpdated, "plan", encode(plan));
            event(runID, RunEvent::Kind::toolFinished, "Wrote report.md",
                  JSONValue::object({{"callID", "call-1"}, {"toolID", "filesystem.write"},
                                     {"status", "succeeded"}, {"summary", "Wrote 9 bytes to report.md"},
                                     {"durationMs", 1500}, {"tier", 1},
                                     {"arguments", JSONValue::object({{"path", "report.md"}})}}));
            event(runID, RunEvent::Kind::verification, "PASS: report.md exists");
            event(runID, RunEvent::Kind::assistantText,
                  "I wrote **report.md** from your notes. See [the guide](https://example.com/guide).");
            RunUsage usage;
            usage.turns = 3;
            usage.toolCalls = 1;
            usage.tokens.inputTokens = 1200;
            usage.tokens.outputTokens = 300;
            usage.costUSD = 0.0123;
            call.observer.onUsage(usage);
            auto result = ScriptedExecution::finished(RunStatus::succeeded, usage);
            result.receipt.runID = runID;
            result.receipt.status = RunStatus::succeeded;
            result.receipt.artifacts = {
                {.id = "a1", .path = (workspace / "report.md").string(), .kind = "file", .bytes = 9},
                {.id = "a2", .path = (workspace / "gone.txt").string(), .kind = "file", .bytes = 2048}};
            result.receipt.limitations = {"Email was not sent: no mail account."};
            return result;
        };
    }

    ChatScreen* makeScreen() {
        auto* screen = new ChatScreen({app, store, manager});
        screen->resize(1180, 760);
        return screen;
    }

    // A shown screen, 1180 wide, following a run started from `draft` that
    // goes until it is stopped.
    std::unique_ptr<ChatScreen> followingARun(const std::string& draft) {
        execution.script = [](Invocation& call) {
            call.observer.onStatus(RunStatus::running);
            return ScriptedExecution::untilStopped(call);
        };
        std::unique_ptr<ChatScreen> screen(makeScreen());
        screen->resize(1180, 700);
        screen->show();
        EXPECT_TRUE(eventually([&] { return !screen->isLoading(); }));
        screen->model().setDraft(draft);
        screen->model().send();
        EXPECT_TRUE(eventually([&] { return screen->model().activeRunID().has_value(); }));
        return screen;
    }

    // A shown screen, loaded, over two finished conversations, the newer one first.
    std::unique_ptr<ChatScreen> showingTwoConversations(const std::string& older, const std::string& newer) {
        sendMessage(older);
        EXPECT_TRUE(eventually([&] { return !chat.activeRunID(); }));
        chat.newSession();
        sendMessage(newer);
        EXPECT_TRUE(eventually([&] { return !chat.activeRunID(); }));
        std::unique_ptr<ChatScreen> screen(makeScreen());
        screen->show();
        EXPECT_TRUE(eventually([&] { return !screen->isLoading(); }));
        return screen;
    }

    // Lays out every level of the screen again, as a resize's posted requests do.
    static void relayout() {
        for (int level = 0; level < 8; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
};

TEST_F(ChatScreenTest, AFinishedRunShowsItsTranscriptAndOutcomeLightAndDark) {
    test::Hold subscribed = test::hold();
    scriptFinishedRun(subscribed);
    std::unique_ptr<ChatScreen> screen(makeScreen());
    ASSERT_TRUE(eventually([&] { return !screen->isLoading(); }));
    EXPECT_TRUE(screen->findChild<Transcript*>()->showsEmptyState());
    EXPECT_EQ(labelText(*screen, "chat.title"), "New conversation");
    EXPECT_EQ(labelText(*screen, "chat.sessions.empty"), "Conversations you start appear here.");
    EXPECT_FALSE(screen->content()->executionVisible());
    screen->setFixedSize(1180, 760);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(*screen, {1180, 760}, dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("chat-empty") + (dark ? "-dark.png" : "-light.png")));

    // Typed and sent as a user would.
    screen->show();
    auto* field = find<QPlainTextEdit>(*screen, "chat.composer");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    field->setFocus();
    QTest::keyClicks(field, "Summarise my notes into a report");
    EXPECT_EQ(screen->model().draft(), "Summarise my notes into a report");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return screen->model().activeRunID().has_value(); }));
    subscribed->release();
    ASSERT_TRUE(eventually([&] { return !screen->model().items().empty() && !screen->model().activeRunID(); }));
    ASSERT_TRUE(eventually([&] { return screen->findChild<OutcomeCard*>() != nullptr; }));
    EXPECT_EQ(field->toPlainText(), "");

    EXPECT_EQ(labelText(*screen, "chat.title"), "Summarise my notes into a report");
    EXPECT_EQ(labelText(*screen, "chat.user.text"), "Summarise my notes into a report");
    EXPECT_EQ(labelText(*screen, "chat.tool.id"), "filesystem.write");
    EXPECT_EQ(labelText(*screen, "chat.tool.summary"), "Wrote 9 bytes to report.md");
    EXPECT_TRUE(find(*screen, "chat.check.passed"));
    const QString message = find<AssistantBubble>(*screen, "chat.assistant")->html();
    EXPECT_TRUE(message.contains("<b>report.md</b>")) << message.toStdString();
    EXPECT_TRUE(message.contains("href=\"https://example.com/guide\"")) << message.toStdString();
    EXPECT_EQ(find<ui::StatusBadge>(*screen, "chat.outcome.status")->text(), "Succeeded");
    EXPECT_EQ(labelText(*screen, "chat.outcome.toolCalls"), "1 tool call");
    EXPECT_EQ(labelText(*screen, "chat.outcome.tokens"), "1.5k tokens");
    EXPECT_FALSE(find(*screen, "chat.retry")); // a success has nothing to retry
    const auto reveals = screen->findChildren<QToolButton*>("chat.outcome.reveal");
    ASSERT_EQ(reveals.size(), 2);
    EXPECT_TRUE(reveals[0]->isEnabled());
    EXPECT_FALSE(reveals[1]->isEnabled()); // the file is not there
    EXPECT_EQ(labelTexts(*screen, "chat.session.caption"), std::vector<QString>{"just now · 1 run"});
    // The last plan and usage stay in the execution panel after the run.
    EXPECT_TRUE(screen->content()->executionVisible());
    EXPECT_TRUE(find(*screen, "chat.execution.cost"));
    EXPECT_FALSE(find(*screen, "chat.execution.placeholder"));

    for (bool dark : {false, true}) {
        ui::ShotRenderer::render(*screen, {1180, 760}, dark, 0.2,
                                 ui::test::shotsFolder() / (std::string("chat-finished-run") + (dark ? "-dark.png" : "-light.png")));
        EXPECT_EQ(labelText(*screen, "chat.title"), "Summarise my notes into a report");
    }

    // Beside both side columns in the narrowest window: text wraps and the
    // facts and the composer's choices take further lines instead of being cut.
    screen->setFixedSize(765, 580);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(*screen, {765, 580}, dark, 0.2,
                                 ui::test::shotsFolder() /
                                     (std::string("chat-finished-run-narrow") + (dark ? "-dark.png" : "-light.png")));
    QWidget* viewport = find<QScrollArea>(*screen, "chat.transcript.scroll")->viewport();
    for (const char* name : {"chat.user", "chat.outcome", "chat.receipt"}) {
        QWidget* shown = find(*screen, name);
        const QRect place(shown->mapTo(viewport, QPoint(0, 0)), shown->size());
        EXPECT_LE(place.right(), viewport->width() - 1) << name;
        EXPECT_GE(shown->width(), shown->minimumSizeHint().width()) << name;
    }
    QWidget* choices = find(*screen, "chat.composer.choices");
    for (const char* name : {"chat.model", "chat.mode", "chat.agent", "chat.workspace", "chat.send"}) {
        auto* button = find<QAbstractButton>(*screen, name);
        EXPECT_GE(button->width(), button->sizeHint().width()) << name;
        const QRect place(button->mapTo(choices, QPoint(0, 0)), button->size());
        EXPECT_TRUE(choices->rect().contains(place)) << name;
    }

    // A new conversation clears the transcript and the panel, keeping the list.
    screen->show();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    QTest::keyClick(screen.get(), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return screen->findChild<Transcript*>()->showsEmptyState(); }));
    EXPECT_EQ(labelText(*screen, "chat.title"), "New conversation");
    EXPECT_FALSE(screen->content()->executionVisible());
    EXPECT_EQ(find<QListWidget>(*screen, "chat.sessions.list")->count(), 1);
    EXPECT_TRUE(find<QListWidget>(*screen, "chat.sessions.list")->selectedItems().isEmpty());
}

// Where the width holds the conversation and only one side column (a small
// or scaled screen), the one asked for last shows and the page asks no more
// width than that: the followed run's panel first, the conversations once the
// person shows them, and both again with room.
TEST_F(ChatScreenTest, ANarrowPageShowsOneSideColumnTheOneAskedForLast) {
    std::unique_ptr<ChatScreen> screen = followingARun("Watch the folder");
    ASSERT_TRUE(screen->model().activeRunID());
    ChatContent& content = *screen->content();
    const auto settle = relayout;
    settle();
    EXPECT_TRUE(content.executionVisible() && content.sessionsVisible()) << "room for both";

    screen->resize(660, 700);
    settle();
    EXPECT_TRUE(content.executionVisible());
    EXPECT_FALSE(content.sessionsVisible());
    EXPECT_LE(content.minimumSizeHint().width(), 660);
    EXPECT_LE(content.width(), 660) << "nothing reaches past the page";

    QTest::mouseClick(find<QToolButton>(*screen, "chat.toggleSessions"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(content.sessionsVisible()) << "shown as asked";
    EXPECT_FALSE(content.executionVisible()) << "folded for its room";
    EXPECT_LE(content.minimumSizeHint().width(), 660);

    QTest::mouseClick(find<QToolButton>(*screen, "chat.toggleExecution"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(content.executionVisible()) << "the folded panel comes back at once";
    EXPECT_FALSE(content.sessionsVisible());

    screen->resize(1180, 700);
    settle();
    EXPECT_TRUE(content.executionVisible() && content.sessionsVisible()) << "room for both again";
    screen->model().stop();
    ASSERT_TRUE(eventually([&] { return !screen->model().activeRunID(); }));
}

// A narrow conversation (a small or scaled screen) keeps its header whole
// in steps: the title elides, then Pause and Stop show their symbols alone,
// still named and explained by their words, then the status only its dot,
// its label in its tooltip; the page never asks more than that form needs.
TEST_F(ChatScreenTest, ANarrowHeaderFoldsItsRunControlsAndKeepsTheirWords) {
    std::unique_ptr<ChatScreen> screen =
        followingARun("Sort the invoices in Downloads into folders by month, then list them");
    ASSERT_TRUE(screen->model().activeRunID());
    const auto settle = relayout;
    auto* header = find<ConversationHeader>(*screen, "chat.header");
    auto* pause = find<ui::SecondaryButton>(*screen, "chat.pause");
    auto* stop = find<ui::SecondaryButton>(*screen, "chat.stop");
    auto* title = find<QLabel>(*screen, "chat.title");
    ASSERT_TRUE(header && pause && stop && title);
    ASSERT_TRUE(eventually([&] { return title->text() != "New conversation"; }));
    const QString whole = title->text();
    using Fold = ConversationHeader::Fold;
    std::set<Fold> seen;
    // Down to the least width the page asks for, where one side column shows.
    for (int width = 1180;; width -= 40) {
        width = std::max(width, screen->content()->minimumSizeHint().width());
        screen->resize(width, 700);
        settle();
        const std::string shape = "at " + std::to_string(width);
        seen.insert(header->fold());
        EXPECT_GE(header->width(), header->minimumSizeHint().width()) << shape;
        auto* status = find<ui::StatusBadge>(*screen, "chat.status");
        auto* dot = find<ui::StatusBadge>(*screen, "chat.statusDot");
        ASSERT_TRUE(status && dot) << shape;
        EXPECT_NE(status->isVisible(), dot->isVisible()) << shape << ": the status shows once";
        EXPECT_EQ(dot->isVisible(), header->fold() == Fold::statusDot) << shape;
        EXPECT_EQ(pause->isSymbolOnly(), header->fold() != Fold::none) << shape;
        for (QWidget* part : {static_cast<QWidget*>(pause), static_cast<QWidget*>(stop),
                              static_cast<QWidget*>(status), static_cast<QWidget*>(dot)})
            if (part->isVisible()) {
                EXPECT_GE(part->width(), part->sizeHint().width())
                    << shape << ": " << part->objectName().toStdString() << " is cut";
            }
        EXPECT_GE(title->width(), title->minimumSizeHint().width()) << shape;
        EXPECT_LE(pause->geometry().right(), stop->geometry().left()) << shape;
        EXPECT_LE(stop->geometry().right(), header->width()) << shape;
        // Whatever shows, the words stay for the pointer and the screen reader.
        EXPECT_EQ(title->text(), whole) << shape;
        EXPECT_EQ(title->toolTip(), whole) << shape;
        EXPECT_EQ(pause->accessibleName().isEmpty() ? pause->text() : pause->accessibleName(), "Pause") << shape;
        EXPECT_TRUE(pause->toolTip().startsWith("Pause")) << shape;
        EXPECT_TRUE(stop->toolTip().startsWith("Stop")) << shape;
        EXPECT_EQ(dot->toolTip(), "Running") << shape;
        EXPECT_EQ(dot->accessibleDescription(), "Running") << shape;
        if (width == screen->content()->minimumSizeHint().width())
            break;
    }
    EXPECT_EQ(seen, (std::set<Fold>{Fold::none, Fold::symbols, Fold::statusDot}));
    for (bool dark : {false, true})
        ui::ShotRenderer::render(*screen, screen->size(), dark, 0.1,
                                 ui::test::shotsFolder() /
                                     (std::string("chat-narrow-header") + (dark ? "-dark.png" : "-light.png")));

    // Paused, the symbol alone is explained as Resume.
    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return pause->text() == "Resume"; }));
    settle();
    EXPECT_TRUE(pause->isSymbolOnly());
    EXPECT_TRUE(pause->toolTip().startsWith("Resume"));
    EXPECT_GE(header->width(), header->minimumSizeHint().width());
    screen->model().stop();
    ASSERT_TRUE(eventually([&] { return !screen->model().activeRunID(); }));
}

TEST_F(ChatScreenTest, WhileARunIsFollowedTheHeaderOffersPauseAndStopAndTheComposerQueues) {
    execution.script = [](Invocation& call) {
        call.observer.onStatus(RunStatus::running);
        return ScriptedExecution::untilStopped(call);
    };
    std::unique_ptr<ChatScreen> screen(makeScreen());
    screen->show();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    ASSERT_TRUE(eventually([&] { return !screen->isLoading(); }));
    screen->model().setDraft("Watch the folder");
    screen->model().send();
    ASSERT_TRUE(eventually([&] { return screen->model().activeRunID().has_value(); }));

    auto* pause = find<ui::SecondaryButton>(*screen, "chat.pause");
    auto* stop = find<ui::SecondaryButton>(*screen, "chat.stop");
    auto* send = find<ui::PrimaryButton>(*screen, "chat.send");
    EXPECT_TRUE(pause->isVisible() && stop->isVisible());
    // Each control carries its symbol beside its text.
    EXPECT_EQ(pause->symbol(), "pause.fill");
    EXPECT_EQ(stop->symbol(), "stop.fill");
    EXPECT_EQ(send->symbol(), "text.badge.plus");
    for (auto* button : std::initializer_list<QPushButton*>{pause, stop, send})
        EXPECT_GE(button->width(), button->sizeHint().width())
            << button->objectName().toStdString() << " shows it whole";
    ASSERT_TRUE(find<ui::StatusBadge>(*screen, "chat.status"));
    EXPECT_EQ(find<ui::StatusBadge>(*screen, "chat.status")->text(), "Running");
    EXPECT_EQ(find<QPushButton>(*screen, "chat.send")->text(), "Queue");
    EXPECT_FALSE(find<QPushButton>(*screen, "chat.send")->isEnabled()); // nothing typed
    EXPECT_EQ(find<QPlainTextEdit>(*screen, "chat.composer")->placeholderText(), "Add an instruction for the agent…");
    for (const char* choice : {"chat.model", "chat.mode", "chat.agent", "chat.workspace"})
        EXPECT_FALSE(find(*screen, choice)->isEnabled()) << choice;
    EXPECT_FALSE(find(*screen, "chat.new")->isEnabled());
    EXPECT_EQ(labelText(*screen, "chat.statusLine"), "Working");
    EXPECT_TRUE(screen->content()->executionVisible()); // a run is followed

    QTest::mouseClick(pause, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return pause->text() == "Resume"; }));
    EXPECT_TRUE(screen->model().isPaused());
    EXPECT_EQ(pause->symbol(), "play.fill");
    screen->model().setDraft("Also list the files");
    screen->setFixedSize(1180, 760);
    for (bool dark : {false, true})
        ui::ShotRenderer::render(*screen, {1180, 760}, dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("chat-paused-run") +
                                                            (dark ? "-dark.png" : "-light.png")));
    screen->model().setDraft("");
    screen->show();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));

    // Ctrl+Period stops the run; its end clears the controls.
    QTest::keyClick(screen.get(), Qt::Key_Period, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return !screen->model().activeRunID(); }));
    EXPECT_FALSE(pause->isVisible());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(find(*screen, "chat.status"));
    EXPECT_EQ(send->text(), "Send");
    EXPECT_EQ(send->symbol(), "arrow.up");
    for (const char* symbol :
         {"pause.fill", "play.fill", "stop.fill", "arrow.up", "text.badge.plus"})
        EXPECT_TRUE(ui::Icons::isMapped(symbol)) << symbol;
    ASSERT_TRUE(eventually([&] { return find(*screen, "chat.retry") != nullptr; }));
    EXPECT_TRUE(find(*screen, "chat.retry")->isEnabled());
    for (const QSize size : {QSize(1180, 760), QSize(765, 580)}) {
        screen->setFixedSize(size);
        for (bool dark : {false, true})
            ui::ShotRenderer::render(*screen, size, dark, 0.1,
                                     ui::test::shotsFolder() / ("chat-stopped-run-" + std::to_string(size.width()) +
                                                                (dark ? "-dark.png" : "-light.png")));
    }
}

TEST_F(ChatScreenTest, ComposerChoicesFollowTheModelAndSettings) {
    std::unique_ptr<ChatScreen> screen(makeScreen());
    ASSERT_TRUE(eventually([&] { return !screen->isLoading(); }));
    auto* model = find<QToolButton>(*screen, "chat.model");
    EXPECT_TRUE(model->text().startsWith("gpt-test")); // the settings' default
    screen->model().setModelChoice(ModelRef{ProviderID::openai(), "gpt-chosen"});
    EXPECT_TRUE(model->text().startsWith("gpt-chosen"));
    screen->model().setModelChoice(std::nullopt);
    EXPECT_TRUE(model->text().startsWith("gpt-test"));
    app.setSettings(services::AppSettings());
    EXPECT_TRUE(model->text().startsWith("No model"));

    auto* mode = find<QToolButton>(*screen, "chat.mode");
    screen->model().setMode(ExecutionMode::scheduled);
    EXPECT_EQ(mode->toolTip(), "Scheduled");
    mode->menu()->aboutToShow();
    for (QAction* action : mode->menu()->actions())
        EXPECT_FALSE(action->isChecked()) << action->text().toStdString();

    auto* folder = find<QToolButton>(*screen, "chat.workspace");
    screen->model().setWorkspace("/tmp");
    EXPECT_TRUE(folder->text().startsWith("/tmp"));
    folder->menu()->aboutToShow();
    const auto actions = folder->menu()->actions();
    const auto change = std::ranges::find_if(actions, [](QAction* a) { return a->text() == "May read and change this folder"; });
    ASSERT_NE(change, actions.end());
    (*change)->trigger();
    EXPECT_EQ(screen->model().access(), WorkspaceAccess::readWrite);

    // A blank draft leaves Send disabled.
    screen->model().setDraft("  \n ");
    EXPECT_FALSE(find<QPushButton>(*screen, "chat.send")->isEnabled());
    screen->model().setDraft("go");
    EXPECT_TRUE(find<QPushButton>(*screen, "chat.send")->isEnabled());
}

// Workspace › Choose folder… opens where the chat works now (else at home),
// and its button takes a folder typed into the name field.
TEST_F(ChatScreenTest, ChooseFolderOpensAtTheWorkspaceAndItsButtonTakesATypedPath) {
    std::unique_ptr<ChatScreen> screen(makeScreen());
    screen->show();
    ASSERT_TRUE(eventually([&] { return !screen->isLoading(); }));
    const std::filesystem::path typed = workspace / "Typed folder";
    std::filesystem::create_directories(typed);
    const auto choose = [&](const std::function<void(QFileDialog&)>& answer) {
        auto* folder = find<QToolButton>(*screen, "chat.workspace");
        folder->menu()->aboutToShow();
        const auto actions = folder->menu()->actions();
        const auto item =
            std::ranges::find_if(actions, [](QAction* a) { return a->text() == "Choose folder…"; });
        ASSERT_NE(item, actions.end());
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || answered || !dialog->isVisible())
                return;
            answered = true;
            answer(*dialog);
        });
        poll.start(20);
        (*item)->trigger(); // returns when the panel closes
        EXPECT_TRUE(answered) << "no folder panel";
    };

    // Where the chat works now.
    screen->model().setWorkspace(workspace.string());
    QString openedAt;
    choose([&](QFileDialog& dialog) {
        openedAt = dialog.directory().absolutePath();
        dialog.reject();
    });
    EXPECT_EQ(openedAt.toStdString(), workspace.string());
    EXPECT_EQ(screen->model().workspace(), workspace.string());

    // A path typed into the name field, then the button.
    choose([&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(name);
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::mouseClick(name, Qt::LeftButton);
        ASSERT_TRUE(eventually([&] { return name->hasFocus(); }));
        QTest::keyClicks(name, QString::fromStdString(typed.string()));
        QPushButton* accept = nullptr;
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            if (button->text().remove('&') == "Use this folder")
                accept = button;
        ASSERT_TRUE(accept);
        EXPECT_TRUE(accept->isEnabled());
        // The name field's completion list is open, as it is while a person
        // types: it takes the click wherever it lands.
        ASSERT_TRUE(name->completer());
        QWidget* popup = name->completer()->popup();
        name->completer()->complete();
        ASSERT_TRUE(eventually([&] { return popup->isVisible(); }));
        const QPoint onButton = popup->mapFromGlobal(accept->mapToGlobal(accept->rect().center()));
        QTest::mouseClick(popup, Qt::LeftButton, {}, onButton);
        if (!eventually([&] { return !dialog.isVisible(); })) {
            ADD_FAILURE() << "the button did not take the typed folder";
            dialog.reject();
        }
    });
    EXPECT_EQ(screen->model().workspace(), typed.string());

    // A workspace that is gone: the folder the last dialog chose.
    screen->model().setWorkspace((workspace / "gone").string());
    choose([&](QFileDialog& dialog) {
        openedAt = dialog.directory().absolutePath();
        dialog.reject();
    });
    EXPECT_EQ(openedAt.toStdString(), typed.string());
}

TEST_F(ChatScreenTest, DeletingAConversationAsksFirst) {
    std::unique_ptr<ChatScreen> screen;
    ASSERT_NO_FATAL_FAILURE(screen = showingTwoConversations("Keep this one", "Remove this one"));
    auto* sessions = screen->findChild<SessionList*>();
    ASSERT_EQ(screen->model().sessions().size(), 2u);
    const ChatSessionRecord removed = screen->model().sessions()[0];
    const ChatSessionRecord kept = screen->model().sessions()[1];
    test::await([&](ChatModel::Done done) { screen->model().select(kept.session.id, std::move(done)); });
    EXPECT_EQ(sessions->list()->selectedItems().size(), 1);

    // Cancelling removes nothing.
    sessions->confirmDelete(removed);
    auto* dialog = screen->findChild<QMessageBox*>("chat.deleteDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->text(), "Delete this conversation?");
    EXPECT_EQ(dialog->informativeText(), "The conversation and its context are removed. Its runs stay in Runs.");
    dialog->button(QMessageBox::Cancel)->click();
    EXPECT_EQ(storedSessions().size(), 2u);

    sessions->confirmDelete(removed);
    ASSERT_TRUE(eventually([&] { return screen->findChild<QPushButton*>("chat.deleteConfirm") != nullptr; }));
    screen->findChild<QPushButton*>("chat.deleteConfirm")->click();
    ASSERT_TRUE(eventually([&] { return screen->model().sessions().size() == 1; }));
    EXPECT_EQ(screen->model().currentID(), kept.session.id);
    EXPECT_EQ(sessions->list()->count(), 1);
    EXPECT_EQ(storedSessions().size(), 1u);
}

// The composer shows the shown conversation's message. The one left stays
// typed work, held under its conversation's key for the quit question and the
// end's keep, and comes back only when that conversation shows again, as a
// message an earlier start kept for it does.
TEST_F(ChatScreenTest, TheComposerKeepsEachConversationsMessageUnderItsOwnKey) {
    std::unique_ptr<ChatScreen> screen;
    ASSERT_NO_FATAL_FAILURE(screen = showingTwoConversations("First", "Second"));
    ChatModel& model = screen->model();
    ASSERT_EQ(model.sessions().size(), 2u);
    const std::string first = model.sessions()[1].session.id;
    const std::string second = model.sessions()[0].session.id;
    const auto keyOf = [](const std::string& id) { return QString::fromStdString("conversation:" + id + "/chat.composer"); };
    const auto heldText = [](const QString& key) -> std::optional<QString> {
        for (const auto& each : ui::typed::held())
            if (each.key == key)
                return each.text;
        return std::nullopt;
    };
    const auto select = [&](std::optional<std::string> id) {
        if (id)
            test::await([&](ChatModel::Done done) { model.select(*id, std::move(done)); });
        else
            model.newSession();
    };
    select(first);
    auto* field = find<QPlainTextEdit>(*screen, "chat.composer");
    ASSERT_TRUE(field);
    EXPECT_EQ(ui::typed::keyOf(field), keyOf(first));
    field->setFocus();
    QTest::keyClicks(field, "for the first");
    select(second);
    EXPECT_EQ(field->toPlainText(), "");
    EXPECT_EQ(heldText(keyOf(first)), "for the first");

    // As an earlier start kept it, for a conversation not shown.
    select(std::nullopt);
    ui::typed::hold({keyOf(second), "kept for the second", "message", "a message not sent", false,
                     QString::fromStdString("conversation:" + second)});
    EXPECT_EQ(field->toPlainText(), "");
    select(second);
    EXPECT_EQ(field->toPlainText(), "kept for the second");
    EXPECT_EQ(model.draft(), "kept for the second");
    EXPECT_TRUE(ui::typed::holdsTypedText(field));
    EXPECT_EQ(heldText(keyOf(second)), std::nullopt) << "shown, no longer held";

    select(first);
    EXPECT_EQ(field->toPlainText(), "for the first");
    EXPECT_TRUE(ui::typed::holdsTypedText(field)) << "still not sent: every Quit counts it";
    EXPECT_EQ(heldText(keyOf(first)), std::nullopt);
    EXPECT_EQ(heldText(keyOf(second)), "kept for the second");

    // A deleted conversation's message goes with it.
    test::await([&](ChatModel::Done done) { model.deleteSession(second, std::move(done)); });
    EXPECT_EQ(heldText(keyOf(second)), std::nullopt);
    ui::typed::dropHeld();
}

// The open conversation's row is heard focused only while the list holds the
// focus: chosen from the model, or left for the composer, it is not.
TEST_F(ChatScreenTest, TheOpenConversationsRowIsFocusedOnlyWithTheList) {
    sendMessage("First");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    chat.newSession();
    sendMessage("Second");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    std::unique_ptr<ChatScreen> screen(makeScreen());
    screen->show();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    ASSERT_TRUE(
        eventually([&] { return !screen->isLoading() && screen->model().sessions().size() == 2; }));
    QListWidget* list = screen->findChild<SessionList*>()->list();
    auto* composer = find<QPlainTextEdit>(*screen, "chat.composer");
    ASSERT_TRUE(composer);
    composer->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return composer->hasFocus(); }));
    const std::string other = screen->model().sessions()[1].session.id;
    test::await([&](ChatModel::Done done) { screen->model().select(other, std::move(done)); });
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(ui::test::focusedRows(list), 0) << "chosen from the model";
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return list->hasFocus(); }));
    EXPECT_EQ(ui::test::focusedRows(list), 1) << "on the list, the open row";
    EXPECT_EQ(list->currentItem(), list->selectedItems().front());
    composer->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(eventually([&] { return composer->hasFocus(); }));
    EXPECT_EQ(ui::test::focusedRows(list), 0) << "the focus moved on";
}

// While a run goes, neither a new conversation nor another one opens; the
// list says why where the person looks, and hands back once the run ends.
TEST_F(ChatScreenTest, WhileARunGoesTheListSaysWhyNoOtherConversationOpens) {
    sendMessage("An earlier conversation");
    ASSERT_TRUE(eventually([&] { return !chat.activeRunID(); }));
    execution.script = [](Invocation& call) { return ScriptedExecution::untilStopped(call); };
    std::unique_ptr<ChatScreen> screen(makeScreen());
    screen->show();
    screen->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    ASSERT_TRUE(eventually([&] { return !screen->isLoading(); }));
    auto* sessions = screen->findChild<SessionList*>();
    auto* newButton = find<QToolButton>(*screen, "chat.new");
    auto* locked = find<QLabel>(*screen, "chat.sessions.locked");
    ASSERT_TRUE(locked);
    EXPECT_FALSE(locked->isVisible());
    EXPECT_EQ(newButton->toolTip(), "New conversation (Ctrl+N)");
    EXPECT_TRUE(newButton->accessibleDescription().isEmpty());

    screen->model().newSession();
    screen->model().setDraft("Watch the folder");
    screen->model().send();
    ASSERT_TRUE(eventually(
        [&] { return screen->model().activeRunID() && sessions->list()->count() == 2; }));
    const auto running = screen->model().currentID();
    const QString why = SessionList::kLockedText;
    EXPECT_FALSE(newButton->isEnabled());
    EXPECT_EQ(newButton->toolTip(), why);
    EXPECT_EQ(newButton->accessibleDescription(), why);
    EXPECT_EQ(sessions->list()->accessibleDescription(), why);
    EXPECT_TRUE(locked->isVisible());
    EXPECT_EQ(locked->text(), why);
    QListWidgetItem* other = nullptr;
    for (int i = 0; i < sessions->list()->count(); ++i) {
        QListWidgetItem* item = sessions->list()->item(i);
        EXPECT_EQ(item->toolTip(), why);
        EXPECT_EQ(sessions->list()->itemWidget(item)->toolTip(), why);
        if (item->data(Qt::UserRole).toString().toStdString() != *running)
            other = item;
    }
    ASSERT_TRUE(other);

    // Ctrl+N and a click on the other conversation change nothing.
    QTest::keyClick(screen.get(), Qt::Key_N, Qt::ControlModifier);
    QTest::mouseClick(sessions->list()->viewport(), Qt::LeftButton, {},
                      sessions->list()->visualItemRect(other).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->model().currentID(), running);
    EXPECT_TRUE(locked->isVisible());

    screen->model().stop();
    ASSERT_TRUE(eventually([&] { return !screen->model().activeRunID(); }));
    EXPECT_TRUE(newButton->isEnabled());
    EXPECT_FALSE(locked->isVisible());
    EXPECT_EQ(newButton->toolTip(), "New conversation (Ctrl+N)");
    EXPECT_TRUE(newButton->accessibleDescription().isEmpty());
    EXPECT_TRUE(sessions->list()->accessibleDescription().isEmpty());
    EXPECT_TRUE(other->toolTip().isEmpty());
    QTest::mouseClick(sessions->list()->viewport(), Qt::LeftButton, {},
                      sessions->list()->visualItemRect(other).center());
    ASSERT_TRUE(eventually([&] { return screen->model().currentID() != running; }));
}

} // namespace
} // namespace tarq::features::chat
