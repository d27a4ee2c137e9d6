#include "features/permissions/AddGrantForm.h"
#include "features/permissions/PermissionRows.h"
#include "features/permissions/PermissionsScreen.h"
#include "features/permissions/tests/PermissionsFixture.h"

#include "ui/manage/AuditList.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/ManageTabBar.h"

#include "ui/AppModel.h"
#include "ui/Badges.h"
#include "ui/ConfirmDialog.h"
#include "ui/LazyRowList.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "security/PolicyEngine.h"

#include "services/WorkflowService.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::features::permissions {
namespace {

using desktop::PermissionStatus;

TEST(PermissionRowsTest, NotesAndRequestsFollowThePermissionAndItsStatus) {
    struct Case {
        DesktopPermission permission;
        PermissionStatus status;
        bool hasAppBundle;
        bool request;
        bool note;
        bool unsaid; // the note begins with "Linux does not say…"
    };
    const std::vector<Case> cases = {
        {DesktopPermission::accessibility, PermissionStatus::granted, false, false, false, false},
        {DesktopPermission::accessibility, PermissionStatus::denied, false, true, true, true},
        {DesktopPermission::screenRecording, PermissionStatus::unknown, false, false, true, false},
        {DesktopPermission::appleEvents, PermissionStatus::unknown, true, false, true, false},
        {DesktopPermission::fullDiskAccess, PermissionStatus::denied, true, false, true, true},
        {DesktopPermission::fullDiskAccess, PermissionStatus::unknown, true, false, true, false},
        {DesktopPermission::notifications, PermissionStatus::unknown, false, false, true, false},
        {DesktopPermission::notifications, PermissionStatus::denied, true, true, true, false},
        {DesktopPermission::notifications, PermissionStatus::granted, true, false, false, false},
    };
    for (const auto& row : cases) {
        const std::string label = fmt::format("{} {} bundle={}", enumName(row.permission),
                                              enumName(row.status), row.hasAppBundle);
        EXPECT_EQ(offersRequest(row.permission, row.status, row.hasAppBundle), row.request) << label;
        const QString note = permissionNote(row.permission, row.status);
        EXPECT_EQ(!note.isEmpty(), row.note) << label;
        EXPECT_EQ(note.startsWith("Linux does not say"), row.unsaid) << label;
        if (row.note && row.permission != DesktopPermission::notifications &&
            row.permission != DesktopPermission::appleEvents &&
            row.permission != DesktopPermission::accessibility) {
            EXPECT_TRUE(note.contains("TARQ OS Automation"))
                << label << ": says where to turn it on";
        }
    }
    // What is true on Linux: screen capture follows the session type, and
    // scripting other apps has nothing to turn on and no panel to open.
    EXPECT_TRUE(permissionNote(DesktopPermission::screenRecording, PermissionStatus::unknown)
                    .contains("X11 session"));
    EXPECT_TRUE(permissionNote(DesktopPermission::appleEvents, PermissionStatus::unknown)
                    .contains("nothing to turn on"));
    // Beside its own Request button the note does not send the person to where they are.
    const QString accessibility =
        permissionNote(DesktopPermission::accessibility, PermissionStatus::denied);
    EXPECT_TRUE(accessibility.endsWith(
        "Choose Request; it turns the desktop's accessibility support on at once."))
        << accessibility.toStdString();
    EXPECT_FALSE(accessibility.contains("Open Permissions")) << accessibility.toStdString();
    EXPECT_FALSE(offersSettings(DesktopPermission::appleEvents));
    EXPECT_FALSE(offersSettings(DesktopPermission::screenRecording));
    EXPECT_TRUE(offersSettings(DesktopPermission::accessibility));
}

class PermissionsScreenTest : public test::PermissionsFixture {
protected:
    PermissionsScreenTest() : app(ui::PreviewEnvironment::make(container, false)) {}

    std::unique_ptr<PermissionsScreen> screen(PermissionsTab tab = PermissionsTab::macOS,
                                              bool showAdd = false) {
        auto made = std::make_unique<PermissionsScreen>(*app, services(), panels, tab, showAdd);
        made->resize(1000, 760);
        return made;
    }
    // Shown and loaded; false when the model never loaded: callers assert it.
    [[nodiscard]] static bool load(PermissionsScreen& shown) {
        shown.show();
        if (!waitLoaded(shown.model()))
            return false;
        QCoreApplication::processEvents();
        return true;
    }
    // The confirmation the screen opened, answered; false when none opened: callers assert it.
    [[nodiscard]] static bool answer(const char* name, bool confirm) {
        const auto shownDialog = [name]() -> ui::ConfirmDialog* {
            for (auto* widget : QApplication::topLevelWidgets()) {
                if (auto* found = widget->findChild<ui::ConfirmDialog*>(name))
                    return found->isVisible() ? found : nullptr;
            }
            return nullptr;
        };
        ui::ConfirmDialog* dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = shownDialog()) != nullptr; }, 10000))
            return false;
        (confirm ? dialog->confirmButton() : dialog->cancelButton())->click();
        return true;
    }
    static QStringList rowNames(PermissionsScreen& shown) {
        QStringList names;
        auto* list = shown.grantList();
        list->settle();
        for (int row = 0; row < list->rowCount(); ++row) {
            list->scrollToRow(row);
            if (auto* widget = list->widgetForRow(row))
                names << widget->objectName();
        }
        return names;
    }

    std::unique_ptr<ui::AppModel> app;
    std::shared_ptr<ui::ScriptedFilePanels> panels = std::make_shared<ui::ScriptedFilePanels>();
};

// The tools that need a permission flow onto further lines where one line
// has no room: at any width each shows whole inside its row, the words
// before them too, with none hidden past the edge.
TEST(PermissionRowsTest, TheToolsNeedingAPermissionWrapAndShowWhole) {
    const std::vector<std::string> tools{"accessibility.tree", "accessibility.press", "accessibility.setValue",
                                         "accessibility.focus", "keyboard.type", "mouse.click"};
    for (const int width : {260, 420, 900}) {
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        auto* row = new DesktopPermissionRow({DesktopPermission::accessibility, PermissionStatus::denied, tools},
                                             {}, {}, &holder);
        layout->addWidget(row);
        holder.show();
        holder.resize(width, std::max(holder.minimumSizeHint().height(), layout->heightForWidth(width)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* strip = row->findChild<QWidget*>("permissions.row.tools");
        ASSERT_NE(strip, nullptr) << width;
        std::vector<std::string> shown;
        for (auto* part : strip->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const auto* label = qobject_cast<QLabel*>(part);
            const auto* pill = qobject_cast<ui::CapsuleLabel*>(part);
            ASSERT_TRUE(label || pill) << width;
            const std::string text = (label ? label->text() : pill->text()).toStdString();
            const QRect place(part->mapTo(&holder, QPoint()), part->size());
            EXPECT_TRUE(part->isVisible()) << text << " at " << width;
            EXPECT_TRUE(holder.rect().contains(place)) << text << " at " << width;
            EXPECT_GE(part->width(), part->sizeHint().width()) << text << " at " << width << " is cut";
            shown.push_back(text);
        }
        EXPECT_EQ(shown.size(), tools.size() + 1) << width << ": \"Needed by\" and every tool";
    }
}

TEST_F(PermissionsScreenTest, ShowsPlaceholdersUntilLoadedThenTheTabs) {
    const auto grant = store(Capability::Network{"api.example.com"}, GrantScope::Persistent{});
    auto shown = screen(PermissionsTab::grants);
    auto* pages = shown->findChild<QStackedWidget*>();
    EXPECT_EQ(pages->currentWidget()->objectName(), "permissions.loading");
    auto* tabs = shown->findChild<ui::ManageTabBar*>();
    EXPECT_EQ(tabs->tab("grants")->item().count, std::nullopt) << "no count before the model loads";
    ASSERT_TRUE(load(*shown));
    EXPECT_EQ(pages->currentWidget()->objectName(), "permissions.grants");
    EXPECT_EQ(tabs->tab("grants")->item().count, 1);
    ASSERT_NE(tabs->tab("macOS"), nullptr);
    shown->setTab(PermissionsTab::macOS);
    QCoreApplication::processEvents();
    EXPECT_EQ(pages->currentWidget()->objectName(), "permissions.macos");
    for (const char* permission : {"accessibility", "fullDiskAccess", "notifications"}) {
        EXPECT_NE(shown->findChild<QWidget*>(QString("permissions.macos.%1.settings").arg(permission)),
                  nullptr)
            << permission;
    }
    for (const char* none : {"screenRecording", "appleEvents"}) {
        EXPECT_EQ(shown->findChild<QWidget*>(QString("permissions.macos.%1.settings").arg(none)), nullptr)
            << none << ": no settings panel turns it on";
    }
    EXPECT_NE(shown->findChild<QWidget*>("permissions.macos.accessibility.request"), nullptr);
    EXPECT_EQ(shown->findChild<QWidget*>("permissions.macos.appleEvents.request"), nullptr);
}

TEST_F(PermissionsScreenTest, AddsALastingGrantAndRevokesItThroughItsConfirmation) {
    std::filesystem::create_directories(folder / "reports");
    auto shown = screen(PermissionsTab::grants);
    ASSERT_TRUE(load(*shown));
    EXPECT_TRUE(shown->findChild<QWidget*>("permissions.grants.empty")->isVisible());
    EXPECT_FALSE(shown->findChild<QPushButton*>("permissions.grants.revokeAll")->isEnabled());

    shown->findChild<QPushButton*>("permissions.grants.add")->click();
    auto* form = shown->findChild<AddGrantForm*>();
    ASSERT_NE(form, nullptr);
    auto* save = form->findChild<QPushButton*>("permissions.add.save");
    EXPECT_FALSE(save->isEnabled()) << "no value yet";
    auto* tier = form->findChild<QComboBox*>("permissions.add.tier");
    EXPECT_EQ(tier->currentIndex(), 0) << "the form opens at Tier 0";

    // A refusal keeps the form open with its inputs.
    form->findChild<QLineEdit*>("permissions.add.value")->setText("/");
    save->click();
    EXPECT_EQ(form->error(), "The whole disk cannot be granted. Choose a folder.");
    EXPECT_NE(form->findChild<QWidget*>("permissions.add.error"), nullptr);
    EXPECT_EQ(form->value(), "/");

    // Choosing a folder through the panel, with a note to trim.
    panels->answer(folder / "reports");
    form->findChild<QPushButton*>("permissions.add.chooseFolder")->click();
    EXPECT_EQ(form->value().toStdString(), (folder / "reports").string());
    form->findChild<QLineEdit*>("permissions.add.note")->setText("  weekly reports \n");
    tier->setCurrentIndex(2);
    save->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->showsAddForm(); }, 60000));
    const auto stored = container->policy().grants();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].source, "user");
    EXPECT_EQ(stored[0].note, "weekly reports");
    EXPECT_EQ(stored[0].maxTier, ApprovalTier::consequential);
    EXPECT_TRUE(stored[0].scope.is<GrantScope::Persistent>());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rowNames(*shown).contains("permissions.grants.row." +
                                             QString::fromStdString(stored[0].id));
        },
        60000));
    EXPECT_EQ(rowNames(*shown).first(), "permissions.grants.group.0") << "under “Until revoked”";

    // The same folder again, at the same tier or a lower one, adds nothing and says why.
    shown->findChild<QPushButton*>("permissions.grants.add")->click();
    QPointer<AddGrantForm> again = shown->findChild<AddGrantForm*>();
    ASSERT_NE(again, nullptr);
    again->findChild<QLineEdit*>("permissions.add.value")->setText(QString::fromStdString((folder / "reports").string()));
    again->findChild<QComboBox*>("permissions.add.tier")->setCurrentIndex(1);
    again->add();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !again || !again->isSaving(); }, 60000));
    ASSERT_TRUE(again) << "the form closed: the grant was added again";
    EXPECT_TRUE(again->error().startsWith("You already have this grant: “")) << again->error().toStdString();
    EXPECT_TRUE(again->error().endsWith("Nothing was added.")) << again->error().toStdString();
    EXPECT_EQ(container->policy().grants().size(), 1u);
    again->findChild<QPushButton*>("permissions.add.cancel")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->showsAddForm(); }, 60000));

    // Revoke: Cancel keeps it, Revoke ends it, with an audit line.
    const QString revokeName = "permissions.grants.revoke." + QString::fromStdString(stored[0].id);
    shown->findChild<QPushButton*>(revokeName)->click();
    ASSERT_TRUE(answer("permissions.confirmRevoke", false));
    EXPECT_FALSE(container->policy().grants()[0].revokedAt.has_value());
    shown->findChild<QPushButton*>(revokeName)->click();
    ASSERT_TRUE(answer("permissions.confirmRevoke", true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container->policy().grants()[0].revokedAt.has_value(); }, 60000));
    // Only revoked grants, no search: nothing to "change the search" for.
    const auto visible = [&](const char* name) {
        const auto* page = shown->findChild<QWidget*>(name);
        return page && page->isVisible();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !visible("permissions.grants.empty") && !visible("permissions.grants.noMatch") &&
                   visible("permissions.grants.noneActive");
        },
        60000));
    const auto audit = container->audit().entries(10);
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.back().kind, AuditEntry::Kind::grantRevoked);
}

// Driven by keys alone: the form is begun at its first field, a refusal
// (checked at once or by the store) puts the focus on the value it refuses,
// and a stored grant gives it back to the button that opened the form, never
// to whatever follows the form in the window.
TEST_F(PermissionsScreenTest, TheFocusStaysWithTheFormThroughItsAction) {
    std::filesystem::create_directories(folder / "reports");
    std::filesystem::create_directories(folder / "notes");
    const auto reports = std::filesystem::canonical(folder / "reports");
    store(Capability::FileRead{reports.string()}, GrantScope::Persistent{});
    auto shown = screen(PermissionsTab::grants);
    ASSERT_TRUE(load(*shown));
    ASSERT_TRUE(ui::test::activate(*shown));
    const auto focused = [] { return QApplication::focusWidget(); };
    const auto tabTo = [&](const char* name) {
        for (int i = 0; i < 30 && !(focused() && focused()->objectName() == name); ++i)
            QTest::keyClick(focused() ? focused() : shown.get(), Qt::Key_Tab);
        return focused() && focused()->objectName() == name;
    };
    const auto pressed = [&](const char* name) {
        if (!tabTo(name))
            return false;
        QTest::keyClick(focused(), Qt::Key_Space);
        return true;
    };
    const auto focusOn = [&](const char* name) {
        return QTest::qWaitFor([&] { return focused() && focused()->objectName() == name; }, 60000);
    };
    const auto type = [&](const QString& text) {
        ASSERT_TRUE(tabTo("permissions.add.value"));
        QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focused(), text);
    };

    ASSERT_TRUE(pressed("permissions.grants.add"));
    EXPECT_TRUE(focusOn("permissions.add.kind")) << "the form begins at its first field";
    type("/");
    ASSERT_TRUE(pressed("permissions.add.save"));
    EXPECT_EQ(shown->findChild<AddGrantForm*>()->error(), "The whole disk cannot be granted. Choose a folder.");
    EXPECT_TRUE(focusOn("permissions.add.value")) << "refused at once";

    // Covered by the stored grant: refused once the store has answered.
    type(QString::fromStdString(reports.string()));
    ASSERT_TRUE(pressed("permissions.add.save"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !shown->findChild<AddGrantForm*>()->error().isEmpty(); }, 60000));
    EXPECT_TRUE(focusOn("permissions.add.value")) << "refused by the store";

    type(QString::fromStdString((folder / "notes").string()));
    ASSERT_TRUE(pressed("permissions.add.save"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->showsAddForm(); }, 60000));
    EXPECT_EQ(container->policy().grants().size(), 2u);
    EXPECT_TRUE(focusOn("permissions.grants.add")) << "saved: back to the button that opened the form";
}

TEST_F(PermissionsScreenTest, EmergencyStopAsksFirstThenEndsTheRunInProgress) {
    test::storeWaitingWorkflow(*container);
    auto shown = screen(PermissionsTab::approval);
    ASSERT_TRUE(load(*shown));
    auto* count = shown->findChild<QLabel*>("permissions.approval.runCount");
    EXPECT_EQ(count->text(), "0 runs in progress");

    const std::string runID = container->workflows().startRun(services::WorkflowRunRequest("waits"));
    (void)QTest::qWaitFor([&] { return count->text() == "1 run in progress"; }, 20000);
    ASSERT_EQ(count->text().toStdString(), "1 run in progress");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container->store().run(runID)->status == RunStatus::running; }, 60000));

    // Cancel leaves the run alone.
    shown->findChild<QPushButton*>("permissions.emergencyStop.card")->click();
    ASSERT_TRUE(answer("permissions.confirmStop", false));
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->isStopping());
    EXPECT_EQ(container->store().run(runID)->status, RunStatus::running);

    shown->findChild<QPushButton*>("permissions.emergencyStop")->click();
    ASSERT_TRUE(answer("permissions.confirmStop", true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->banner() && app->banner()->text == ui::AppModel::kEmergencyStopText; },
        60000));
    // The stop returns once the runs are told; each records its end on its own.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container->store().run(runID)->status == RunStatus::canceled; }, 60000));
    (void)QTest::qWaitFor([&] { return count->text() == "0 runs in progress"; }, 20000);
    ASSERT_EQ(count->text().toStdString(), "0 runs in progress");
}

// On a narrow screen the tier's picker stands under the kind's and the grants
// tab does not scroll sideways; with the room back they stand side by side.
TEST_F(PermissionsScreenTest, TheAddFormStacksItsPickersOnANarrowScreen) {
    auto shown = screen(PermissionsTab::grants, true);
    ASSERT_TRUE(load(*shown));
    auto* kind = shown->findChild<QWidget*>("permissions.add.kind");
    auto* tier = shown->findChild<QWidget*>("permissions.add.tier");
    auto* tab = shown->findChild<QScrollArea*>("permissions.grants");
    ASSERT_TRUE(kind && tier && tab);
    const auto top = [&](QWidget* widget) { return widget->mapTo(shown.get(), QPoint()).y(); };
    EXPECT_EQ(top(kind), top(tier));
    shown->resize(574, 760);
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GT(top(tier), top(kind) + kind->height());
    EXPECT_LE(tab->widget()->width(), tab->viewport()->width()) << "nothing scrolls sideways";
    shown->resize(1000, 760);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(top(kind), top(tier));
}

TEST_F(PermissionsScreenTest, KindChangesResetTheValueAndTheTier) {
    auto shown = screen(PermissionsTab::grants, true);
    ASSERT_TRUE(load(*shown));
    auto* form = shown->findChild<AddGrantForm*>();
    ASSERT_NE(form, nullptr);
    struct Case {
        ManualGrantKind kind;
        int tier;
        QString value;
        QString caption; // of the value's control, its accessible name
    };
    for (const auto& row :
         std::vector<Case>{{ManualGrantKind::fileWrite, 1, "", "Folder"},
                           {ManualGrantKind::scriptRuntime, 2, "bash", "Language"},
                           {ManualGrantKind::fileDelete, 1, "", "Folder"},
                           {ManualGrantKind::fileRead, 2, "", "Folder"},
                           {ManualGrantKind::network, 2, "", "Host"}}) {
        form->setValue("something");
        form->setKind(row.kind);
        EXPECT_EQ(form->findChild<QComboBox*>("permissions.add.tier")->currentIndex(), row.tier)
            << rawValue(row.kind);
        EXPECT_EQ(form->value(), row.value) << rawValue(row.kind);
        const auto values = form->findChildren<QWidget*>("permissions.add.value");
        ASSERT_EQ(values.size(), 1) << "only the shown control carries the object name";
        EXPECT_EQ(values[0]->accessibleName(), row.caption) << rawValue(row.kind);
    }
    for (const auto& [name, caption] : {std::pair{"permissions.add.kind", "Allow TARQ to"},
                                        {"permissions.add.tier", "Without asking, up to"},
                                        {"permissions.add.note", "Note (optional)"}})
        EXPECT_EQ(form->findChild<QWidget*>(name)->accessibleName(), caption) << name;
    // Spaces and tabs only keep Add disabled.
    form->setValue(" \t ");
    EXPECT_FALSE(form->findChild<QPushButton*>("permissions.add.save")->isEnabled());
}

TEST_F(PermissionsScreenTest, RevokesShortGrantsAtOnceAndAllAfterConfirming) {
    const auto once = store(Capability::ScriptRuntime{"bash"}, GrantScope::Once{"call-1"});
    store(Capability::Network{"api.example.com"}, GrantScope::Run{"run-1"});
    auto shown = screen(PermissionsTab::grants);
    ASSERT_TRUE(load(*shown));
    shown->findChild<QPushButton*>("permissions.grants.revoke." + QString::fromStdString(once.id))
        ->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container->policy().activeGrants().size() == 1u; }, 60000));
    const auto grantCount = [&] { return shown->findChild<ui::ManageTabBar*>()->tab("grants")->item().count; };
    (void)QTest::qWaitFor([&] { return grantCount() == 1; }, 10000);
    ASSERT_EQ(grantCount(), 1);

    auto* revokeAll = shown->findChild<QPushButton*>("permissions.grants.revokeAll");
    EXPECT_TRUE(revokeAll->isEnabled());
    revokeAll->click();
    ASSERT_TRUE(answer("permissions.confirmRevokeAll", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->policy().activeGrants().empty(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !revokeAll->isEnabled(); }, 60000));
}

TEST_F(PermissionsScreenTest, PictureWithoutGrants) {
    ui::test::renderBoth("permissions-grants-empty", QSize(1000, 600), [&] {
        auto* made = new PermissionsScreen(*app, services(), panels, PermissionsTab::grants, false);
        made->setFixedSize(1000, 600);
        made->show();
        EXPECT_TRUE(QTest::qWaitFor([made] { return made->model().isLoaded(); }, 60000));
        return made;
    });
}

// The add form keeps the height of every field and of its wrapped hint and
// error, in the room a 1,280 by 800 window and the window's minimum size leave
// the screen, with grants below it: the tab scrolls instead.
TEST_F(PermissionsScreenTest, TheAddFormIsNeverSquashed) {
    for (int i = 0; i < 6; ++i)
        store(Capability::FileRead{(folder / ("f" + std::to_string(i))).string()}, GrantScope::Persistent{});
    for (const auto& [name, size] : {std::pair{"permissions-form-error-1280", QSize(1060, 700)},
                                     std::pair{"permissions-form-error-minimum", QSize(760, 440)}}) {
        ui::test::renderBoth(name, size, [&, size = size] {
            auto* made = new PermissionsScreen(*app, services(), panels, PermissionsTab::grants, false);
            made->setFixedSize(size);
            made->show();
            EXPECT_TRUE(QTest::qWaitFor([made] { return made->model().isLoaded(); }, 60000));
            made->setShowAddForm(true);
            auto* form = made->findChild<AddGrantForm*>();
            form->setValue(QString::fromStdString((folder / "no such folder").string()));
            form->add();
            EXPECT_FALSE(form->error().isEmpty());
            auto* value = form->findChild<QLineEdit*>("permissions.add.value");
            // The layout settles on posted events; a squashed form never reaches its height.
            (void)QTest::qWaitFor([value] { return value->height() >= value->sizeHint().height(); }, 3000);
            for (auto* field : {form->findChild<QLineEdit*>("permissions.add.value"),
                                form->findChild<QLineEdit*>("permissions.add.note")})
                EXPECT_GE(field->height(), field->sizeHint().height()) << field->objectName().toStdString();
            for (auto* label : form->findChildren<QLabel*>()) {
                if (label->isVisible() && label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                        << label->text().toStdString();
                }
            }
            return made;
        });
    }
}

TEST_F(PermissionsScreenTest, Pictures) {
    answers->accessibilityOn = true;
    answers->notifications = false;
    const QSize size(1000, 760);
    store(Capability::FileRead{(folder / "data").string()}, GrantScope::Persistent{}, "nightly backup");
    store(Capability::Network{"api.example.com"}, GrantScope::Run{"4f1c2d9e-run"});
    store(Capability::ProcessExec{"git"}, GrantScope::Workflow{"release-notes"});
    store(Capability::ScriptRuntime{"python"}, GrantScope::Once{"c8d7e6f5-call"});
    const auto revoked = store(Capability::FileWrite{(folder / "out").string()}, GrantScope::Persistent{});
    container->policy().revoke(revoked.id);

    const auto render = [&](const std::string& name, PermissionsTab tab,
                            const std::function<void(PermissionsScreen&)>& prepare = nullptr) {
        ui::test::renderBoth(name, size, [&] {
            auto* made = new PermissionsScreen(*app, services(), panels, tab, false);
            made->setFixedSize(size);
            made->show();
            EXPECT_TRUE(QTest::qWaitFor([made] { return made->model().isLoaded(); }, 60000));
            if (prepare)
                prepare(*made);
            QCoreApplication::processEvents();
            return made;
        });
    };
    answers->held = true;
    ui::test::renderBoth("permissions-loading", size, [&] {
        auto* made = new PermissionsScreen(*app, services(), panels, PermissionsTab::macOS, false);
        made->setFixedSize(size);
        EXPECT_FALSE(made->model().isLoaded());
        return made;
    });
    answers->held = false;
    answers->held.notify_all();
    render("permissions-desktop", PermissionsTab::macOS);
    render("permissions-grants", PermissionsTab::grants);
    render("permissions-grants-all", PermissionsTab::grants,
           [](PermissionsScreen& made) { made.model().setActiveOnly(false); });
    render("permissions-grants-filtered", PermissionsTab::grants,
           [](PermissionsScreen& made) { made.model().setSearch("nothing like it"); });
    render("permissions-form", PermissionsTab::grants, [](PermissionsScreen& made) {
        made.setShowAddForm(true);
        auto* form = made.findChild<AddGrantForm*>();
        form->setValue("~/.ssh");
        form->add();
    });
    render("permissions-approval", PermissionsTab::approval);
    render("permissions-audit", PermissionsTab::audit);
}

} // namespace
} // namespace tarq::features::permissions
