#include "app/RootView.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/TestShellServices.h"

#include "features/dashboard/DashboardView.h"
#include "features/runs/RecoverySheet.h"
#include "features/runs/RunWidgets.h"

#include "ui/Background.h"
#include "ui/SegmentedControl.h"

#include "persistence/TARQStore.h"
#include "services/TARQServices.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

QString tileText(const QWidget& root, const char* name) {
    QStringList texts;
    if (auto* tile = root.findChild<QWidget*>(name))
        for (auto* label : tile->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts.join(' ');
}

// The window opens on the dashboard; over stored runs (one waiting for an
// approval, one to recover) its period, recovery and rows work in place.
TEST(DashboardSectionTest, TheWindowOpensOnTheDashboardOverStoredRuns) {
    fixtures::BootedShell shell;
    ASSERT_NE(shell.services->container(), nullptr);
    auto& store = shell.services->container()->store();
    auto old = fixtures::makeRun("old", "Weekly digest", RunStatus::succeeded);
    old.queuedAt = Date::now().addingSeconds(-3 * 86400);
    old.startedAt = old.queuedAt;
    old.endedAt = old.queuedAt.addingSeconds(40);
    store.saveRun(old);
    store.saveRun(fixtures::makeRun("waiting", "Sort the invoices", RunStatus::waitingApproval));
    auto recover = fixtures::makeRun("recover", "Archive the photos", RunStatus::recoveryRequired);
    recover.endedAt = recover.queuedAt;
    store.saveRun(recover);

    ui::AppModel& model = *shell.model;
    {
        RootView root(model, shell.services.get(), {}, SidebarMemory{});
        root.resize(1320, 900);
        root.show();
        ASSERT_EQ(model.section(), ui::AppSection::dashboard);
        auto* dashboard = qobject_cast<features::dashboard::DashboardView*>(root.screen());
        ASSERT_NE(dashboard, nullptr) << root.screen()->objectName().toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(dashboard->data().loaded(), 30000);

        auto* picker = dashboard->findChild<ui::SegmentedControl*>("dashboard.period");
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(tileText(*dashboard, "dashboard.metrics.runs").startsWith("Runs 3 ")) << tileText(*dashboard, "dashboard.metrics.runs").toStdString();
        picker->setCurrentIndex(0);
        EXPECT_TRUE(tileText(*dashboard, "dashboard.metrics.runs").startsWith("Runs 2 ")) << "the digest ran three days ago";

        auto* recoverButton = dashboard->findChild<QPushButton*>("dashboard.attention.recover");
        ASSERT_NE(recoverButton, nullptr);
        recoverButton->click();
        ASSERT_NE(dashboard->recoverySheet(), nullptr);
        QTRY_VERIFY(dashboard->recoverySheet()->isVisible());
        auto* close = dashboard->recoverySheet()->findChild<QPushButton*>("recovery.close");
        QTRY_VERIFY(close = dashboard->recoverySheet()->findChild<QPushButton*>("recovery.close"));
        close->click();
        QTRY_VERIFY(dashboard->recoverySheet() == nullptr);

        const auto rows = dashboard->findChildren<features::runs::RowButton*>("dashboard.recentRun");
        ASSERT_EQ(rows.size(), 3);
        rows.back()->click(); // the oldest: the digest
        EXPECT_EQ(model.section(), ui::AppSection::runs);
        EXPECT_EQ(model.selectedRunID(), std::optional<std::string>("old"));
        EXPECT_EQ(root.screen()->objectName(), "runs");
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::app
