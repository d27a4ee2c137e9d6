// The Permissions section driven in the running application: a lasting grant
// on a folder added through the form, shown under "Until revoked" and revoked
// through its confirmation; the emergency stop ending a run in progress.

#include "app/tests/DriveSupport.h"
#include "app/tests/MinimumWidth.h"
#include "app/tests/StartedApp.h"

#include "features/permissions/AddGrantForm.h"
#include "features/permissions/PermissionsScreen.h"
#include "features/permissions/tests/PermissionsFixture.h"

#include "ui/manage/ManageTabBar.h"

#include "ui/LazyRowList.h"

#include "security/PolicyEngine.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "persistence/TARQStore.h"

#include <QComboBox>
#include <QLineEdit>

namespace tarq::app {
namespace {

using features::permissions::PermissionsScreen;

constexpr int kWait = fixtures::kDriveWait;

struct PermissionsDrive : fixtures::SectionDrive {
    services::TARQServices* container = nullptr;

    void SetUp() override {
        open(ui::AppSection::permissions);
        if (HasFatalFailure())
            return;
        container = shell.services->container();
        ASSERT_NE(screen(), nullptr);
    }
    PermissionsScreen* screen() const {
        auto* shown = root->screen();
        auto* found = qobject_cast<PermissionsScreen*>(shown);
        return found ? found : shown->findChild<PermissionsScreen*>();
    }
    // Clicks the tab `raw` of the screen's tab bar once the model has loaded.
    void openTab(const QString& raw) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen()->model().isLoaded(); }, kWait));
        auto* tab = screen()->findChild<ui::ManageTabBar*>()->tab(raw);
        ASSERT_NE(tab, nullptr) << raw.toStdString();
        QTest::mouseClick(tab, Qt::LeftButton);
    }
    template <class T = QAbstractButton> T* find(const QString& name) const {
        auto* found = screen()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    static bool answer(const char* name, bool confirm) { return fixtures::answerConfirmation(name, confirm); }
    // The objectNames of the grant list's rows, in order.
    QStringList rowNames() const {
        QStringList names;
        auto* list = screen()->grantList();
        list->settle();
        for (int row = 0; row < list->rowCount(); ++row) {
            list->scrollToRow(row);
            if (auto* widget = list->widgetForRow(row))
                names << widget->objectName();
        }
        return names;
    }
};

TEST_F(PermissionsDrive, AddsALastingGrantOnAFolderAndRevokesItThroughTheConfirmation) {
    openTab("grants");
    const auto reports = outside / "reports";
    std::filesystem::create_directories(reports);

    QTest::mouseClick(find("permissions.grants.add"), Qt::LeftButton);
    auto* form = screen()->findChild<features::permissions::AddGrantForm*>();
    ASSERT_NE(form, nullptr);
    panels->answer(reports);
    QTest::mouseClick(form->findChild<QAbstractButton*>("permissions.add.chooseFolder"), Qt::LeftButton);
    EXPECT_EQ(form->value().toStdString(), reports.string());
    auto* note = form->findChild<QLineEdit*>("permissions.add.note");
    QTest::keyClicks(note, "  reports folder ");
    QTest::mouseClick(form->findChild<QAbstractButton*>("permissions.add.save"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen()->showsAddForm(); }, kWait)) << form->error().toStdString();

    const auto stored = container->policy().grants();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].source, "user");
    EXPECT_EQ(stored[0].note, "reports folder");
    EXPECT_TRUE(stored[0].scope.is<GrantScope::Persistent>());
    EXPECT_NE(stored[0].capability.displayString().find(reports.string()), std::string::npos)
        << stored[0].capability.displayString();

    const QString rowName = "permissions.grants.row." + QString::fromStdString(stored[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowNames().contains(rowName); }, kWait));
    const QStringList names = rowNames();
    ASSERT_EQ(names.first(), "permissions.grants.group.0");
    auto* header = screen()->grantList()->widgetForRow(0);
    QStringList headerTexts;
    for (auto* label : header->findChildren<QLabel*>())
        headerTexts << label->text();
    EXPECT_TRUE(headerTexts.contains("Until revoked")) << headerTexts.join(" | ").toStdString();
    EXPECT_EQ(screen()->findChild<ui::ManageTabBar*>()->tab("grants")->item().count, 1);

    const QString revokeName = "permissions.grants.revoke." + QString::fromStdString(stored[0].id);
    QTest::mouseClick(find(revokeName), Qt::LeftButton);
    ASSERT_TRUE(answer("permissions.confirmRevoke", false));
    QCoreApplication::processEvents();
    EXPECT_FALSE(container->policy().grants()[0].revokedAt.has_value()) << "Cancel keeps the grant";

    QTest::mouseClick(find(revokeName), Qt::LeftButton);
    ASSERT_TRUE(answer("permissions.confirmRevoke", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->policy().grants()[0].revokedAt.has_value(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen()->findChild<ui::ManageTabBar*>()->tab("grants")->item().count == 0; },
                                kWait));
    const auto audit = container->audit().entries(10);
    ASSERT_FALSE(audit.empty());
    EXPECT_EQ(audit.back().kind, AuditEntry::Kind::grantRevoked);
}

// In the window as it opens and at its smallest, the open form keeps every
// field and wrapped text at its full height, with its error shown too, above
// the empty list's card and above a list of grants; what does not fit scrolls.
TEST_F(PermissionsDrive, TheAddFormKeepsItsHeightInTheWindowAtEachSize) {
    openTab("grants");
    QTest::mouseClick(find("permissions.grants.add"), Qt::LeftButton);
    auto* form = screen()->findChild<features::permissions::AddGrantForm*>();
    ASSERT_NE(form, nullptr);
    form->setValue(QString::fromStdString((outside / "no such folder").string()));
    QTest::mouseClick(form->findChild<QAbstractButton*>("permissions.add.save"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->error().isEmpty(); }, kWait));
    // As in the main window, whose own minimum holds however much its content asks.
    root->setMinimumSize(fixtures::kMinimumContent);

    for (const int grants : {0, 8}) {
        for (int i = 0; i < grants; ++i) {
            const auto granted = outside / ("granted" + std::to_string(i));
            std::filesystem::create_directories(granted);
            PermissionGrant grant;
            grant.id = "grant-" + std::to_string(i);
            grant.capability = Capability::FileRead{granted.string()};
            grant.scope = GrantScope::Persistent{};
            grant.maxTier = ApprovalTier::readOnly;
            grant.createdAt = Date::now();
            grant.source = "user";
            ASSERT_TRUE(container->policy().add(grant));
        }
        screen()->model().reloadData();
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen()->model().grants().size() == std::size_t(grants); }, kWait));
        for (const QSize size : {QSize(1280, 800 - 24), fixtures::kMinimumContent}) {
            const std::string shape = std::to_string(grants) + "-grants-" + std::to_string(size.height());
            SCOPED_TRACE(shape);
            root->resize(size);
            // A nested layout learns of a changed size one posted request per level.
            for (int level = 0; level < 12; ++level) {
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            ASSERT_EQ(root->size(), size);
            fixtures::shootLive(*root, "permissions-add-error-" + shape);
            for (auto* field : form->findChildren<QWidget*>()) {
                if (field->isVisible() && (qobject_cast<QLineEdit*>(field) || qobject_cast<QComboBox*>(field) ||
                                           qobject_cast<QAbstractButton*>(field))) {
                    EXPECT_GE(field->height(), field->minimumSizeHint().height())
                        << field->metaObject()->className() << " " << field->objectName().toStdString();
                }
            }
            for (auto* label : form->findChildren<QLabel*>()) {
                if (label->isVisible() && label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                }
            }
            auto* error = form->findChild<QWidget*>("permissions.add.error");
            ASSERT_NE(error, nullptr);
            EXPECT_GE(error->height(), error->hasHeightForWidth() ? error->heightForWidth(error->width())
                                                                  : error->minimumSizeHint().height());
        }
    }
}

TEST_F(PermissionsDrive, TheEmergencyStopEndsTheRunInProgress) {
    features::permissions::test::storeWaitingWorkflow(*container);
    openTab("approval");
    const std::string runID = container->workflows().startRun(services::WorkflowRunRequest("waits"));
    auto* count = find<QLabel>("permissions.approval.runCount");
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->text() == "1 run in progress"; }, kWait));

    QTest::mouseClick(find("permissions.emergencyStop"), Qt::LeftButton);
    ASSERT_TRUE(answer("permissions.confirmStop", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->store().run(runID)->status == RunStatus::canceled; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shell.model->banner() && shell.model->banner()->text == ui::AppModel::kEmergencyStopText; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return count->text() == "0 runs in progress"; }, kWait));
}

} // namespace
} // namespace tarq::app
