#include "ui/Background.h"
#include "ui/ConfirmDialog.h"
#include "ui/SegmentedControl.h"
#include "ui/Stepper.h"
#include "ui/SwitchToggle.h"

#include "ui/tests/ReduceMotion.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

namespace tarq::ui {
namespace {

using test::ReduceMotion;

TEST(ControlsTest, ASwitchIsACheckBoxThatSlidesUnlessMotionIsReduced) {
    SwitchToggle toggle("Notifications");
    toggle.show();
    QSignalSpy toggled(&toggle, &QCheckBox::toggled);
    {
        ReduceMotion motion(false);
        QTest::mouseClick(&toggle, Qt::LeftButton, {},
                          QPoint(toggle.width() - 4, toggle.height() / 2));
        EXPECT_TRUE(toggle.isChecked()) << "a click on its text switches it too";
        EXPECT_LT(toggle.knobPosition(), 1.0) << "the knob is on its way";
        ASSERT_TRUE(QTest::qWaitFor([&] { return toggle.knobPosition() == 1.0; }, 60000));
    }
    {
        ReduceMotion still(true);
        QTest::keyClick(&toggle, Qt::Key_Space);
        EXPECT_FALSE(toggle.isChecked());
        EXPECT_EQ(toggle.knobPosition(), 0.0) << "switched at once";
    }
    toggle.setChecked(true); // from outside: no slide
    EXPECT_EQ(toggle.knobPosition(), 1.0);
    EXPECT_EQ(toggled.count(), 3);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toggle);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::CheckBox);
    EXPECT_TRUE(accessible->state().checked);
}

TEST(ControlsTest, SegmentedControlChoosesOneNamedSegment) {
    SegmentedControl control({{"Light", "appearance.light"},
                              {"Dark", "appearance.dark"},
                              {"System", "appearance.system", "circle.lefthalf.filled"}});
    control.show();
    QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
    EXPECT_EQ(control.currentIndex(), -1);
    EXPECT_TRUE(control.highlightRect().isNull());

    auto* dark = control.findChild<QToolButton*>("appearance.dark");
    ASSERT_NE(dark, nullptr);
    {
        ReduceMotion still(true);
        QTest::mouseClick(dark, Qt::LeftButton);
        EXPECT_EQ(control.currentIndex(), 1);
        EXPECT_TRUE(dark->isChecked());
        control.setCurrentIndex(0);
        QTest::mouseClick(dark, Qt::LeftButton);
        EXPECT_EQ(control.highlightRect(), QRectF(dark->geometry())) << "no slide";
    }
    {
        ReduceMotion motion(false);
        QTest::keyClick(&control, Qt::Key_Right);
        EXPECT_EQ(control.currentIndex(), 2);
        EXPECT_NE(control.highlightRect(), QRectF(control.button(2)->geometry())) << "sliding";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return control.highlightRect() == QRectF(control.button(2)->geometry()); },
            60000));
        QTest::keyClick(&control, Qt::Key_Right);
        EXPECT_EQ(control.currentIndex(), 2) << "the last segment stays chosen";
    }
    control.setCurrentIndex(-1);
    EXPECT_FALSE(dark->isChecked());
    EXPECT_EQ(control.currentIndex(), -1);
    EXPECT_EQ(changed.count(), 5);
    EXPECT_EQ(changed.last().at(0).toInt(), -1);
}

// A screen reader checks a segment through its button's accessible action,
// which the AT-SPI bridge lists first, without a click: the choice follows
// the checked segment whichever action it was.
TEST(ControlsTest, SegmentedControlChoosesWhatAScreenReaderPresses) {
    struct Case {
        const char* label;
        std::function<QString(QAccessibleActionInterface&)> action;
    };
    const Case cases[] = {
        {"press", [](auto&) { return QAccessibleActionInterface::pressAction(); }},
        {"toggle", [](auto&) { return QAccessibleActionInterface::toggleAction(); }},
        {"the first listed",
         [](QAccessibleActionInterface& actions) { return actions.actionNames().value(0); }},
    };
    for (const Case& each : cases) {
        SegmentedControl control({{"python", "runtime.python"}, {"bash", "runtime.bash"}});
        control.setCurrentIndex(0);
        control.show();
        QSignalSpy changed(&control, &SegmentedControl::currentIndexChanged);
        QAccessibleInterface* bash = QAccessible::queryAccessibleInterface(control.button(1));
        ASSERT_TRUE(bash && bash->actionInterface()) << each.label;
        const QString action = each.action(*bash->actionInterface());
        ASSERT_FALSE(action.isEmpty()) << each.label;
        bash->actionInterface()->doAction(action);
        EXPECT_EQ(control.currentIndex(), 1) << each.label;
        EXPECT_TRUE(control.button(1)->isChecked()) << each.label;
        EXPECT_FALSE(control.button(0)->isChecked()) << each.label;
        ASSERT_EQ(changed.count(), 1) << each.label;
        EXPECT_EQ(changed.first().at(0).toInt(), 1) << each.label;
        bash->actionInterface()->doAction(action);
        EXPECT_EQ(control.currentIndex(), 1) << each.label << ": the chosen segment stays chosen";
        EXPECT_TRUE(control.button(1)->isChecked()) << each.label;
    }
}

TEST(ControlsTest, StepperStaysWithinItsBoundsAndLeavesTheWordingToTheScreen) {
    Stepper stepper("retries", 0, 3);
    stepper.show();
    QObject::connect(&stepper, &Stepper::valueChanged, &stepper,
                     [&](int value) { stepper.setLabel(QString("%1 retries").arg(value)); });
    auto* minus = stepper.findChild<QToolButton*>("retries.decrement");
    auto* plus = stepper.findChild<QToolButton*>("retries.increment");
    ASSERT_TRUE(minus && plus);
    EXPECT_FALSE(minus->isEnabled());
    QTest::mouseClick(plus, Qt::LeftButton);
    QTest::keyClick(&stepper, Qt::Key_Up);
    QTest::keyClick(&stepper, Qt::Key_Up);
    EXPECT_EQ(stepper.value(), 3);
    EXPECT_FALSE(plus->isEnabled());
    QTest::keyClick(&stepper, Qt::Key_Up);
    EXPECT_EQ(stepper.value(), 3);
    EXPECT_EQ(stepper.label(), "3 retries");
    stepper.setValue(-8);
    EXPECT_EQ(stepper.value(), 0);
    EXPECT_TRUE(plus->isEnabled());
    EXPECT_FALSE(minus->isEnabled());
}

// Opens the dialog as the screens do and reports whether it confirmed.
struct OpenDialog {
    explicit OpenDialog(ConfirmDialog::DefaultButton defaultButton)
        : dialog({"Delete the workflow?", "Its versions and schedules go too.", "Delete", true,
                  defaultButton}) {
        QObject::connect(&dialog, &QDialog::finished, &dialog,
                         [this](int result) { results.push_back(result); });
        dialog.open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    ConfirmDialog dialog;
    std::vector<int> results;
};

TEST(ControlsTest, ConfirmDialogConfirmsOnlyThroughItsConfirmingButton) {
    using Default = ConfirmDialog::DefaultButton;
    struct Case {
        const char* label;
        Default defaultButton;
        std::function<void(ConfirmDialog&)> dismiss;
        bool confirmed;
    };
    const Case cases[] = {
        {"escape", Default::confirm, [](ConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
         false},
        {"closing the window", Default::confirm, [](ConfirmDialog& d) { d.close(); }, false},
        {"cancel", Default::confirm,
         [](ConfirmDialog& d) { QTest::mouseClick(d.cancelButton(), Qt::LeftButton); }, false},
        {"accepted some other way", Default::confirm, [](ConfirmDialog& d) { d.accept(); }, false},
        {"return on cancel as default", Default::cancel,
         [](ConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, false},
        {"return on confirm as default", Default::confirm,
         [](ConfirmDialog& d) { QTest::keyClick(&d, Qt::Key_Return); }, true},
        {"the confirming button", Default::cancel,
         [](ConfirmDialog& d) { QTest::mouseClick(d.confirmButton(), Qt::LeftButton); }, true},
    };
    for (const auto& c : cases) {
        OpenDialog open(c.defaultButton);
        c.dismiss(open.dialog);
        ASSERT_EQ(open.results.size(), 1u) << c.label;
        EXPECT_EQ(open.results[0] == QDialog::Accepted, c.confirmed) << c.label;
        EXPECT_EQ(open.dialog.isConfirmed(), c.confirmed) << c.label;
        EXPECT_FALSE(open.dialog.isVisible()) << c.label;
    }
    OpenDialog shown(Default::cancel);
    EXPECT_EQ(shown.dialog.findChild<QLabel*>("confirm.title")->text(), "Delete the workflow?");
    EXPECT_EQ(shown.dialog.findChild<QLabel*>("confirm.message")->text(),
              "Its versions and schedules go too.");
    EXPECT_EQ(shown.dialog.findChild<QPushButton*>("confirm.confirm")->text(), "Delete");
    EXPECT_TRUE(shown.dialog.cancelButton()->isDefault());
    EXPECT_FALSE(shown.dialog.confirmButton()->isDefault());
}

TEST(ControlsTest, SingleFlightRunsOneLoadAndKeepsOnlyTheNewestRequestWaiting) {
    QObject owner;
    SingleFlight<int> flight(&owner);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<int> delivered;
    std::atomic<int> started = 0;
    const auto load = [&](int value) {
        return [&, value] {
            ++started;
            gate.wait();
            return value;
        };
    };
    const auto deliver = [&](auto result) { delivered.push_back(result.value_or(-1)); };
    flight.request(load(1), deliver);
    EXPECT_TRUE(flight.isRunning());
    flight.request(load(2), deliver);
    flight.request(load(3), deliver); // replaces 2
    EXPECT_TRUE(flight.hasQueued());
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 2; }, 60000));
    EXPECT_EQ(delivered, (std::vector<int>{1, 3}));
    EXPECT_EQ(started.load(), 2);
    EXPECT_FALSE(flight.isRunning());
    EXPECT_FALSE(flight.hasQueued());
}

// Qt's raster engine paints on the global pool and waits for it: a long call of
// ours held there would hold a paint up.
TEST(ControlsTest, BackgroundWorkLeavesQtsGlobalPoolFree) {
    QObject owner;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started = false;
    std::optional<std::expected<int, std::string>> delivered;
    bool deliveredOnMainThread = false;
    runInBackground<int>(
        &owner,
        [&] {
            started = true;
            gate.wait();
            return 7;
        },
        [&](std::expected<int, std::string> result) {
            deliveredOnMainThread = QThread::currentThread() == owner.thread();
            delivered = std::move(result);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 60000))
        << "the waiting call holds a thread of Qt's global pool";
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, 60000));
    EXPECT_EQ(*delivered, 7);
    EXPECT_TRUE(deliveredOnMainThread);
    EXPECT_TRUE(backgroundPool().waitForDone(10000)) << "whoever waits for our work waits on our pool";
}

} // namespace
} // namespace tarq::ui
