#include "features/workflow/tests/RunFixture.h"

#include "features/workflow/CanvasScene.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/RunControls.h"
#include "features/workflow/studio/RunDrawer.h"
#include "features/workflow/studio/TemplateGallery.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/ConfirmDialog.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include "core/PathResolver.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace tarq::features::workflow::test {
namespace {

// The desktop's file manager as far as showing items goes: it records what
// it was asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
    void ShowFolders(const QStringList&, const QString&) {}
    void ShowItemProperties(const QStringList&, const QString&) {}
};

class RunDriveTest : public RunFixture {
protected:
    // The examples clean ~/Downloads: the tests have a home of their own, set
    // before the first fixture boots its services, and a process fixes its
    // home at the first use, so they run alone.
    static void SetUpTestSuite() {
        s_home = new Home;
        std::filesystem::create_directories(s_home->path() / "Downloads");
        // An installer for the cleaner to find: each of its runs asks to move
        // it, and Deny keeps it there for the next run.
        std::ofstream(s_home->path() / "Downloads" / "setup.deb") << "installer";
    }
    static void TearDownTestSuite() {
        delete s_home;
        s_home = nullptr;
    }
    void SetUp() override {
        RunFixture::SetUp();
        if (PathResolver::shared().home() != s_home->path().string())
            GTEST_SKIP() << "the home was fixed before these tests; run them alone";
    }
    struct Home {
        tarq::test::TempDir folder;
        tarq::test::ScopedVariable variable{"HOME", path().string()};
        std::filesystem::path path() const { return folder / "home"; }
    };
    static inline Home* s_home = nullptr;

    template <class W = QWidget> W* find(QWidget& in, const QString& name) { return in.findChild<W*>(name); }
    // Until the run's approval waits in the drawer's "Needs you" tab. The
    // drawer moves there by itself when the approval comes while it is shown;
    // one that came first leaves a new drawer on its events, by design, and the
    // person picks the tab, whose label counts the approval.
    void untilApprovalShown(QWidget& view) {
        RunDrawer* drawer = nullptr;
        QTabBar* tabs = nullptr;
        const int attention = static_cast<int>(DrawerTab::attention);
        until([&] {
            drawer = view.findChild<RunDrawer*>();
            tabs = drawer ? find<QTabBar>(*drawer, "workflow.drawer.tabs") : nullptr;
            return tabs && tabs->tabText(attention) == RunDrawer::label(DrawerTab::attention, 1);
        }, "the drawer counts the approval");
        if (drawer->tab() != DrawerTab::attention) {
            tabs->setFocus();
            QTest::keyClick(tabs, Qt::Key_Right);
        }
        until([&] { return drawer->tab() == DrawerTab::attention; }, "the drawer shows the approval");
    }
};

TEST_F(RunDriveTest, RunsAReviewedWorkflowFromTheKeyboardToItsOutcome) {
    // The file manager this process reaches lives on a bus the test owns.
    tarq::test::PrivateSessionBus bus;
    tarq::test::SessionBusAddress address(bus.address());
    auto service = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "run-drive-file-manager");
    ASSERT_TRUE(service.isConnected());
    FileManager manager;
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    if (!QDBusConnection::sessionBus().isConnected() ||
        !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1"))
        GTEST_SKIP() << "this process reached another session bus before the test";

    const std::string digest = (folder / "digest.md").string();
    std::ofstream(digest) << "# Digest\n";
    store("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: drive, name: Weekly digest}\n"
          "spec:\n  parameters:\n    - {name: folder, type: path, required: true}\n"
          "  permissions:\n    filesystem: {read: [\"${{ params.folder }}\"]}\n"
          "  steps:\n    - id: first\n      set: {x: 1}\n"
          "    - id: gate\n      needs: [first]\n      approval: Send the digest?\n"
          "    - id: report\n      needs: [gate]\n      output: {done: true}\n      artifacts: [\"" + digest + "\"]\n");
    // Stored again as the studio writes it, so its own save loses nothing.
    store(workflows().document("drive"));
    reload("drive");

    WorkflowStudioView view(*model);
    view.resize(1240, 860);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    auto* controls = find<RunControls>(view, "workflow.runControls");
    ASSERT_TRUE(controls);
    until([&] { return find<QToolButton>(view, "workflow.run.run")->isEnabled(); }, "Run is enabled");

    // Ctrl+R: never accepted, and the folder is required: the review opens.
    QTest::keyClick(&view, Qt::Key_R, Qt::ControlModifier);
    PermissionReviewSheet* sheet = nullptr;
    until([&] { return (sheet = view.findChild<PermissionReviewSheet*>()) && sheet->isVisible(); }, "the sheet opens");
    until([&] { return sheet->problem().has_value(); }, "the missing folder is named");
    auto* field = find<QLineEdit>(*sheet, "workflow.review.param.folder");
    field->setFocus();
    QTest::keyClicks(field, "/tmp");
    until([&] { return find<QPushButton>(*sheet, "workflow.review.accept")->isEnabled(); }, "the review is back");
    QTest::keyClick(field, Qt::Key_Return);

    until([&] { return model->activeRunID().has_value(); }, "Accept and run starts the run");
    until([&] { return !view.findChild<PermissionReviewSheet*>(); }, "the sheet closes");
    RunDrawer* drawer = nullptr;
    until([&] { return (drawer = view.findChild<RunDrawer*>()) && drawer->isVisible(); }, "the drawer appears");
    until([&] { return controls->isLive(); }, "the controls go live");

    // The approval step waits: the canvas shows it running and the drawer
    // shows it under Needs you, where it is answered.
    untilApprovalShown(view);
    // The run's steps reach the window by a reader that looks a few times a
    // second, the approval by its own way: either may come first.
    until([&] {
        const auto& info = model->scene().stepInfo;
        const auto gate = info.find("gate");
        return gate != info.end() && gate->second.status == tarq::workflow::StepStatus::running;
    }, "the canvas shows the waiting step running");
    EXPECT_TRUE(model->scene().waiting.contains("gate"));
    auto* allow = find<QPushButton>(*drawer, "approval.allowOnce");
    ASSERT_TRUE(allow && allow->isVisible());
    allow->click();

    until([&] { return ended(); }, "the run ends");
    EXPECT_EQ(model->runStatus(), RunStatus::succeeded);
    EXPECT_EQ(drawer->tab(), DrawerTab::summary);
    EXPECT_FALSE(controls->isLive());
    auto reveals = find(*drawer, "workflow.drawer.artifacts")->findChildren<QToolButton*>();
    ASSERT_EQ(reveals.size(), 1);
    ASSERT_TRUE(reveals.front()->isEnabled());
    reveals.front()->click();
    until([&] { return !manager.shown.isEmpty(); }, "the file manager is asked");
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(QString::fromStdString(digest)).toString()});

    // With a default for the folder the accepted review holds: the next run
    // starts without the sheet.
    const auto firstRun = *model->activeRunID();
    ASSERT_EQ(model->updateDocument([](auto& document) {
        document.spec.parameters.front().defaultValue = JSONValue("/tmp");
    }), std::nullopt);
    find<QToolButton>(view, "workflow.run.run")->click();
    until([&] { return model->activeRunID() && *model->activeRunID() != firstRun; }, "a second run starts");
    EXPECT_FALSE(view.findChild<PermissionReviewSheet*>());
    untilApprovalShown(view);
    drawer = view.findChild<RunDrawer*>();
    find<QPushButton>(*drawer, "approval.allowOnce")->click();
    until([&] { return ended(); }, "the second run ends");

    // Debug starts paused; Step over runs one step.
    const auto secondRun = *model->activeRunID();
    find<QToolButton>(view, "workflow.run.debug")->click();
    until([&] { return model->activeRunID() != secondRun && pausedAt("first"); }, "the debug run waits at first");
    until([&] { return controls->isLive(); }, "the controls go live");
    find<QToolButton>(view, "workflow.run.stepOver")->click();
    until([&] { return pausedAt("gate"); }, "Step over runs one step");
    EXPECT_EQ(model->stepInfo().at("first").status, tarq::workflow::StepStatus::succeeded);
    find<QToolButton>(view, "workflow.run.stop")->click();
    until([&] { return ended(); }, "stopped");
}


// Counts the queued calls (a layout's queued show among them) that reach a
// widget with no parent other than the test's own windows: a widget taken out
// of its screen that a queued show would make a stray window of, or one with
// neither parent nor window, which such a show dereferences as its parent.
class StrayShows : public QObject {
public:
    explicit StrayShows(std::vector<const QWidget*> own) : m_own(std::move(own)) { qApp->installEventFilter(this); }
    ~StrayShows() override { qApp->removeEventFilter(this); }
    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = event->type() == QEvent::MetaCall ? qobject_cast<QWidget*>(watched) : nullptr;
        if (widget && !widget->parentWidget() && std::ranges::find(m_own, widget) == m_own.end())
            seen << QStringLiteral("%1 \"%2\"%3")
                        .arg(widget->metaObject()->className(), widget->objectName(),
                             widget->isWindow() ? QString() : QStringLiteral(" (no window)"));
        return false;
    }

private:
    std::vector<const QWidget*> m_own;
};

TEST_F(RunDriveTest, InstallsExamplesOverThemselvesAndFollowsTheirRuns) {
    // The site monitor's page answers on loopback with no HTTP at all, so its
    // HEAD request fails (a request is not retried unless forced) and the run
    // goes on to its alert while the drawer follows it.
    tarq::test::LoopbackHTTPServer site;
    std::atomic<int> asked = 0;
    site.setHandler([&asked](const auto&) {
        ++asked;
        auto response = tarq::test::ScriptedResponse::text(200, "");
        response.raw = "no answer\r\n";
        return response;
    });
    // The desktop's accessibility bridge is active in a person's session.
    QAccessible::setActive(true);
    reload();
    WorkflowStudioView view(*model);
    view.resize(1240, 860);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    StrayShows strays({&view});

    struct Round {
        const char* slug;
        bool installed; // already in the library: the gallery asks to replace it
        bool reviewed;  // the review sheet opens (never accepted before)
    };
    for (const Round& round : {Round{"clean-downloads", false, true}, Round{"clean-downloads", true, false},
                               Round{"clean-downloads", true, false}, Round{"site-monitor", false, true},
                               Round{"site-monitor", true, false}}) {
        const std::string slug = round.slug;
        SCOPED_TRACE(slug + (round.installed ? " again" : ""));
        model->setShowTemplates(true);
        TemplateGallery* gallery = nullptr;
        QAbstractButton* use = nullptr;
        ASSERT_NO_FATAL_FAILURE(until(
            [&] {
                gallery = view.findChild<TemplateGallery*>();
                use = gallery && gallery->isVisible()
                          ? gallery->findChild<QAbstractButton*>(QString::fromStdString("workflow.templates.use." + slug))
                          : nullptr;
                return use && use->isEnabled();
            },
            "the gallery shows the example"));
        use->click();
        if (round.installed) {
            ASSERT_NO_FATAL_FAILURE(until([&] { return gallery->replaceDialog() != nullptr; }, "asked to replace"));
            gallery->replaceDialog()->confirmButton()->click();
        }
        ASSERT_NO_FATAL_FAILURE(until(
            [&] { return !model->showTemplates() && model->workflowID() == slug && !model->isBusy(); }, "installed"));
        if (slug == "site-monitor" && round.installed)
            break; // its next run would use the default address, which is not on this machine
        auto* run = find<QToolButton>(view, "workflow.run.run");
        ASSERT_NO_FATAL_FAILURE(until([&] { return run->isEnabled(); }, "Run is enabled"));
        const auto before = model->activeRunID();
        run->click();
        if (round.reviewed) {
            PermissionReviewSheet* sheet = nullptr;
            ASSERT_NO_FATAL_FAILURE(until(
                [&] { return (sheet = view.findChild<PermissionReviewSheet*>()) && sheet->isVisible(); },
                "the sheet opens"));
            if (auto* url = find<QLineEdit>(*sheet, "workflow.review.param.url")) {
                url->selectAll();
                QTest::keyClicks(url, QString::fromStdString(site.url("/status")));
            }
            QPushButton* accept = nullptr;
            ASSERT_NO_FATAL_FAILURE(until(
                [&] {
                    accept = find<QPushButton>(*sheet, "workflow.review.accept");
                    return accept && accept->isVisible() && accept->isEnabled() && !sheet->problem();
                },
                "the review is ready"));
            accept->click();
        }
        ASSERT_NO_FATAL_FAILURE(until([&] { return model->activeRunID() && model->activeRunID() != before; },
                                      "the run starts"));
        ASSERT_NO_FATAL_FAILURE(until(
            [&] {
                auto* drawer = view.findChild<RunDrawer*>();
                return drawer && drawer->isVisible();
            },
            "the drawer follows the run"));
        // The cleaner's move is refused, so nothing in this HOME moves; the
        // monitor's request to the loopback page is let through.
        const char* answer = slug == "site-monitor" ? "approval.allowOnce" : "approval.deny";
        ASSERT_NO_FATAL_FAILURE(untilRun(
            [&] {
                answerInDrawer(view, answer);
                return ended();
            },
            "the run ends"));
    }
    EXPECT_EQ(asked.load(), 1) << "the monitor's one request reached its page";
    EXPECT_TRUE(strays.seen.isEmpty()) << strays.seen.join(", ").toStdString();
}

// Never accepted, started with "Run and ask each time": the run goes, its
// first file write asks in the drawer, and "Allow once" lets it through.
TEST_F(RunDriveTest, RunAndAskEachTimeAsksAtTheFirstWriteAndAllowOnceLetsItThrough) {
    const auto target = folder / "asked.txt";
    store("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: asking, name: Asking}\n"
          "spec:\n  permissions:\n    filesystem: {write: [\"" + folder.path().string() + "\"]}\n"
          "  steps:\n    - id: write\n      tool: filesystem.write\n"
          "      with: {path: \"" + target.string() + "\", content: asked, overwrite: true}\n");
    store(workflows().document("asking"));
    reload("asking");

    WorkflowStudioView view(*model);
    view.resize(1240, 860);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    until([&] { return find<QToolButton>(view, "workflow.run.run")->isEnabled(); }, "Run is enabled");
    find<QToolButton>(view, "workflow.run.run")->click();
    PermissionReviewSheet* sheet = nullptr;
    until([&] { return (sheet = view.findChild<PermissionReviewSheet*>()) && sheet->isVisible(); }, "the sheet opens");
    QPushButton* ask = nullptr;
    until([&] { return (ask = find<QPushButton>(*sheet, "workflow.review.askEachTime")) && ask->isEnabled(); },
          "the review is back");
    ask->click();

    until([&] { return model->activeRunID().has_value(); }, "the run starts");
    until([&] { return !view.findChild<PermissionReviewSheet*>(); }, "the sheet closes");
    untilApprovalShown(view);
    ASSERT_EQ(app->pendingApprovals().size(), 1u);
    EXPECT_EQ(app->pendingApprovals().front().access.toolID, "filesystem.write");
    EXPECT_FALSE(std::filesystem::exists(target)) << "nothing is written before the answer";
    QPushButton* allow = nullptr;
    until([&] {
        allow = find<QPushButton>(*view.findChild<RunDrawer*>(), "approval.allowOnce");
        return allow && allow->isVisible();
    }, "the drawer offers Allow once");
    allow->click();

    untilEnded();
    EXPECT_EQ(model->runStatus(), RunStatus::succeeded) << bannerText();
    std::ifstream written(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "asked");
    EXPECT_FALSE(workflows().acceptance("asking")) << "nothing was accepted";
}

} // namespace
} // namespace tarq::features::workflow::test

#include "RunDriveTest.moc"
