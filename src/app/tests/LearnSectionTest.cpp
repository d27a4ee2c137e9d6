#include "app/RootView.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/TestShellServices.h"

#include "features/recorder/WatchModel.h"

#include "services/TARQServices.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using ui::AppSection;

TEST(LearnSectionTest, TheWindowKeepsItsRecordingModelAcrossVisits) {
    fixtures::BootedShell shell;
    ASSERT_NE(shell.services->container(), nullptr);
    ui::AppModel& model = *shell.model;
    QWidget window;
    auto* root = new RootView(model, shell.services.get(), {}, SidebarMemory{}, &window);
    window.resize(1320, 840);
    model.setSection(AppSection::learn);
    ASSERT_EQ(root->screen()->objectName(), "watch.screen");
    auto* watch = window.findChild<features::recorder::WatchModel*>("watch.model");
    ASSERT_NE(watch, nullptr);
    desktop::RecordedAction action;
    action.id = "kept";
    action.kind = desktop::RecordedAction::Kind::appActivated;
    action.bundleID = "org.example.Notes";
    watch->beginReview({action}, false);

    QPointer<QWidget> first = root->screen();
    model.setSection(AppSection::runs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, 60000))
        << "the earlier screen went with its state";
    model.setSection(AppSection::learn);
    EXPECT_EQ(window.findChild<features::recorder::WatchModel*>("watch.model"), watch);
    EXPECT_EQ(watch->phase(), features::recorder::WatchModel::Phase::review);
    EXPECT_NE(root->screen()->findChild<QWidget*>("watch.reviewList"), nullptr);
}

} // namespace
} // namespace tarq::app
