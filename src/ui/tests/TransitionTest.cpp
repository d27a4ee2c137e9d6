#include "ui/Transition.h"

#include "ui/tests/ReduceMotion.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace tarq::ui {
namespace {

TEST(TransitionTest, SpringRisesFromZeroAndSettlesAtOne) {
    const Spring spring;
    const double settle = settlingSeconds(spring);
    EXPECT_GT(settle, 0.3);
    EXPECT_LT(settle, 0.6);
    EXPECT_EQ(springPosition(spring, 0), 0);
    EXPECT_EQ(springPosition(spring, -1), 0);
    EXPECT_EQ(springPosition(spring, settle), 1);
    EXPECT_EQ(springPosition(spring, 10), 1);
    const double half = springPosition(spring, spring.response / 2);
    EXPECT_GT(half, 0.5) << "most of the way by half the response";
    EXPECT_LT(half, 1.0);
    // Damped 0.82: it may overshoot, but by no more than a couple of percent.
    for (double t = 0; t < settle; t += 0.005)
        EXPECT_LE(springPosition(spring, t), 1.02) << t;
}

struct Recorder {
    std::vector<double> values;
    PresenceTransition transition{[this](double value) { values.push_back(value); }};
    QSignalSpy settled{&transition, &PresenceTransition::settled};
};

TEST(TransitionTest, WithReduceMotionThePresenceJumpsAtOnce) {
    test::ReduceMotion still(true);
    Recorder recorder;
    recorder.transition.setPresent(true);
    EXPECT_FALSE(recorder.transition.isMoving());
    EXPECT_EQ(recorder.values, std::vector<double>{1.0});
    ASSERT_EQ(recorder.settled.size(), 1);
    EXPECT_TRUE(recorder.settled.at(0).at(0).toBool());
    recorder.transition.setPresent(false);
    EXPECT_EQ(recorder.values, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(recorder.settled.size(), 2);
}

TEST(TransitionTest, WithMotionThePresenceMovesAndAnOvertakenChangeGoesOnFromWhereItStands) {
    test::ReduceMotion motion(false);
    Recorder recorder;
    recorder.transition.setPresent(true);
    EXPECT_TRUE(recorder.transition.isMoving());
    EXPECT_TRUE(recorder.settled.isEmpty()) << "not before it arrives";
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.transition.value() > 0.2; }, 60000));
    ASSERT_TRUE(recorder.transition.isMoving());

    // Turned back on its way in: it leaves from where it stands, without a jump.
    const double turn = recorder.transition.value();
    recorder.values.clear();
    recorder.transition.setPresent(false);
    EXPECT_FALSE(recorder.transition.isPresent());
    ASSERT_TRUE(recorder.settled.wait(60000));
    ASSERT_EQ(recorder.settled.size(), 1) << "the overtaken change never settles";
    EXPECT_FALSE(recorder.settled.at(0).at(0).toBool());
    ASSERT_FALSE(recorder.values.empty());
    EXPECT_LE(recorder.values.front(), turn + 0.05);
    EXPECT_EQ(recorder.values.back(), 0.0);
    EXPECT_EQ(recorder.transition.value(), 0.0);

    // Asking for where it already is changes nothing.
    recorder.values.clear();
    recorder.transition.setPresent(false);
    EXPECT_FALSE(recorder.transition.isMoving());
    EXPECT_TRUE(recorder.values.empty());
}

TEST(TransitionTest, AFirstStateIsShownWithoutMotion) {
    test::ReduceMotion motion(false);
    Recorder recorder;
    recorder.transition.setPresent(true, false);
    EXPECT_FALSE(recorder.transition.isMoving());
    EXPECT_EQ(recorder.values, std::vector<double>{1.0});
    EXPECT_EQ(recorder.settled.size(), 1);
}

} // namespace
} // namespace tarq::ui
