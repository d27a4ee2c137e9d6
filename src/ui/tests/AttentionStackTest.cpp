#include "ui/AppModel.h"
#include "ui/ApprovalCard.h"
#include "ui/AttentionStack.h"
#include "ui/Badges.h"
#include "ui/InteractionCards.h"

#include "ui/tests/FakeAppServices.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

PendingPlan plan(std::vector<PlanStep> steps = {}, std::int64_t revision = 2) {
    return PendingPlan{"p1", "run-1", AgentPlan{"Tidy the downloads", std::move(steps), revision}};
}

ApprovalRequest approval(const std::string& id, const std::string& runID) {
    ApprovalRequest request;
    request.id = id;
    request.access.runID = runID;
    request.access.toolID = "filesystem.move";
    request.access.tier = ApprovalTier::reversibleWrite;
    request.access.sideEffect = SideEffect::write;
    request.access.summary = "Move 6 invoices into ~/Documents/Invoices";
    request.reason = "No grant covers writing in this folder.";
    return request;
}

TEST(InteractionCardsTest, SendBackNeedsMoreThanSpacesAndTabs) {
    struct Row {
        const char* feedback;
        bool enabled;
    } rows[] = {{"", false}, {"  \t ", false}, {"\n", true}, {" more detail ", true}};
    for (const Row& row : rows)
        EXPECT_EQ(canSendBack(row.feedback), row.enabled) << '"' << row.feedback << '"';

    std::vector<agent::PlanReview> decisions;
    PlanReviewCard card(plan(), [&](const agent::PlanReview& review) { decisions.push_back(review); });
    auto* sendBack = card.findChild<QPushButton*>("plan.sendBack");
    auto* field = card.findChild<QPlainTextEdit*>("plan.feedback");
    field->setPlainText("  \t");
    EXPECT_FALSE(sendBack->isEnabled());
    field->setPlainText("  split step 2 ");
    ASSERT_TRUE(sendBack->isEnabled());
    sendBack->click();
    card.findChild<QPushButton*>("plan.reject")->click();
    card.findChild<QPushButton*>("plan.approve")->click();
    const std::vector<agent::PlanReview> expected{agent::PlanReview::Revise{"  split step 2 "},
                                                  agent::PlanReview::Rejected{},
                                                  agent::PlanReview::Approved{}};
    EXPECT_EQ(decisions, expected);
}

TEST(InteractionCardsTest, PlanStepsAreNumberedFromOneAndTheRevisionShownAsStored) {
    PlanStep first{"s1", "List the folder", PlanStep::Status::pending, std::nullopt, ""};
    PlanStep second{"s2", "Write the report", PlanStep::Status::pending, "report.md", ""};
    PlanStep third{"s3", "Check it", PlanStep::Status::pending, "", ""};
    PlanReviewCard card(plan({first, second, third}, 0), [](const agent::PlanReview&) {});
    const auto numbers = card.findChildren<QLabel*>("plan.stepNumber");
    ASSERT_EQ(numbers.size(), 3);
    EXPECT_EQ(numbers[0]->text(), "1");
    EXPECT_EQ(numbers[2]->text(), "3");
    EXPECT_EQ(card.findChildren<QLabel*>("plan.stepArtifact").size(), 1) << "empty artifacts are hidden";
    EXPECT_EQ(static_cast<CapsuleLabel*>(card.findChild<QWidget*>("plan.revision"))->text(), "revision 0");

    PlanReviewCard empty(plan(), [](const agent::PlanReview&) {});
    EXPECT_TRUE(empty.findChildren<QLabel*>("plan.stepNumber").isEmpty());
    EXPECT_TRUE(empty.findChild<QPushButton*>("plan.approve"));
}

TEST(InteractionCardsTest, QuestionSkipSendsNothingAndReturnSendsTheTextAsTyped) {
    std::vector<std::optional<std::string>> answers;
    QuestionCard card(PendingQuestion{"k", "run-1", "Which folder?"},
                      [&](std::optional<std::string> answer) { answers.push_back(std::move(answer)); });
    card.show();
    QApplication::setActiveWindow(&card);
    auto* field = card.findChild<QPlainTextEdit*>("question.answer");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(answers.empty()) << "an empty field sends nothing";
    EXPECT_FALSE(card.findChild<QPushButton*>("question.send")->isEnabled());
    QTest::keyClicks(field, " ");
    QTest::keyClick(field, Qt::Key_Return);
    card.findChild<QPushButton*>("question.skip")->click();
    const std::vector<std::optional<std::string>> expected{" ", std::nullopt};
    EXPECT_EQ(answers, expected) << "a single space is an answer; skip is no answer at all";
}

TEST(InteractionCardsTest, FeedbackFieldGrowsToThreeLines) {
    PlanReviewCard card(plan(), [](const agent::PlanReview&) {});
    card.resize(420, 400);
    card.show();
    auto* field = static_cast<GrowingTextField*>(card.findChild<QPlainTextEdit*>("plan.feedback"));
    EXPECT_EQ(field->visibleLines(), 1);
    field->setPlainText("a\nb");
    EXPECT_EQ(field->visibleLines(), 2);
    field->setPlainText("a\nb\nc\nd\ne");
    EXPECT_EQ(field->visibleLines(), 3);
}

struct StackFixture {
    std::shared_ptr<test::FakeAppServices> services = std::make_shared<test::FakeAppServices>();
    AppModel model{services};
};

TEST(AttentionStackTest, FiltersByRunAndPutsApprovalsFirst) {
    StackFixture f;
    f.model.setPendingInteractions({PendingQuestion{"k1", "run-2", "Which folder?"}, plan()});
    f.model.setPendingApprovals({approval("a1", "run-1"), approval("a2", "run-2")});
    AttentionStack all(f.model), one(f.model, std::string("run-1"));
    const auto layoutOrder = [](QWidget& stack) {
        std::vector<std::string> names;
        for (int i = 0; i < stack.layout()->count(); ++i)
            names.push_back(stack.layout()->itemAt(i)->widget()->objectName().toStdString());
        return names;
    };
    EXPECT_EQ(layoutOrder(all), (std::vector<std::string>{"approval.card", "approval.card",
                                                          "question.card", "plan.card"}));
    EXPECT_EQ(layoutOrder(one), (std::vector<std::string>{"approval.card", "plan.card"}));

    f.model.setPendingApprovals({});
    f.model.setPendingInteractions({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(all.layout()->count(), 0);
    EXPECT_FALSE(all.isVisibleTo(nullptr));
}

// A new screen claims a run before the one it replaces has released it: the
// run stays out of the stack of every run until both have let go.
TEST(AttentionStackTest, ARunStaysClaimedUntilEachClaimIsReleased) {
    StackFixture f;
    f.model.setPendingApprovals({approval("a1", "run-1")});
    AttentionStack all(f.model);
    auto& claims = AttentionClaims::of(f.model);
    const auto cards = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return all.findChildren<ApprovalCard*>().size();
    };
    claims.claim("run-1");
    claims.claim("run-1");
    claims.release("run-1");
    EXPECT_EQ(cards(), 0) << "the second claim still holds";
    EXPECT_EQ(AttentionStack::unclaimedCount(f.model), 0u);
    claims.release("run-1");
    EXPECT_EQ(cards(), 1);
    EXPECT_EQ(AttentionStack::unclaimedCount(f.model), 1u);
    claims.release("run-1");
    claims.claim("run-1");
    EXPECT_EQ(cards(), 0) << "a release without a claim leaves nothing owed";
}

TEST(AttentionStackTest, AnApprovalCardKeepsItsStateUntilItsRequestGoes) {
    StackFixture f;
    ApprovalRequest risky = approval("a1", "run-1");
    risky.access.tier = ApprovalTier::highRisk;
    f.model.setPendingApprovals({risky});
    AttentionStack stack(f.model);
    auto* card = stack.findChild<ApprovalCard*>();
    card->findChild<QLineEdit*>("approval.confirmField")->setText("APPR");
    f.model.setPendingApprovals({approval("a0", "run-1"), risky});
    EXPECT_EQ(stack.layout()->itemAt(1)->widget(), card) << "the same card, moved";
    EXPECT_EQ(card->findChild<QLineEdit*>("approval.confirmField")->text(), "APPR");
}

// An answered card goes while it holds the focus: the focus stays in the
// stack, on the card now at its place; after the last one the holder places
// it, rather than Qt moving it on to the stop after the stack.
TEST(AttentionStackTest, TheFocusStaysWhereTheAnsweredCardWas) {
    StackFixture f;
    f.model.setPendingApprovals({approval("a1", "run-1"), approval("a2", "run-1")});
    f.model.setPendingInteractions({PendingQuestion{"k1", "run-1", "Which folder?"}});
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QPushButton("Before", &window);
    column->addWidget(before);
    auto* stack = new AttentionStack(f.model, std::string("run-1"), &window);
    column->addWidget(stack);
    auto* after = new QPushButton("After", &window);
    column->addWidget(after);
    bool emptied = false;
    QObject::connect(stack, &AttentionStack::emptiedWithFocus, before, [&] {
        emptied = true;
        before->setFocus();
    });
    window.show();
    ASSERT_TRUE(test::activate(window));
    const auto cardWithFocus = [&]() -> QWidget* {
        for (QWidget* at = QApplication::focusWidget(); at; at = at->parentWidget())
            if (at->parentWidget() == stack)
                return at;
        return nullptr;
    };
    stack->findChildren<ApprovalCard*>()[0]->findChild<QPushButton*>("approval.allowOnce")->setFocus();
    ASSERT_NE(cardWithFocus(), nullptr);

    f.model.setPendingApprovals({approval("a2", "run-1")});
    QWidget* second = stack->layout()->itemAt(0)->widget();
    EXPECT_EQ(cardWithFocus(), second) << "the next card takes the place and the focus";
    EXPECT_FALSE(emptied);

    f.model.setPendingApprovals({});
    EXPECT_EQ(cardWithFocus(), stack->layout()->itemAt(0)->widget()) << "the question, now first";
    f.model.setPendingInteractions({});
    EXPECT_TRUE(emptied);
    EXPECT_EQ(QApplication::focusWidget(), before) << "the focus went on past the stack";
    EXPECT_FALSE(stack->isVisible());
}

// A stack made with a run, after its window, is last in the window's focus
// chain: once its last card is answered the focus goes on to the stop laid
// out after it, not round to the window's first stop.
TEST(AttentionStackTest, AfterTheLastCardTheFocusGoesToWhatFollowsTheStack) {
    StackFixture f;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QPushButton("Before", &window);
    column->addWidget(before);
    auto* after = new QPushButton("After", &window);
    column->addWidget(after);
    window.show();
    ASSERT_TRUE(test::activate(window));
    f.model.setPendingApprovals({approval("a1", "run-1")});
    auto* stack = new AttentionStack(f.model, std::string("run-1"), &window);
    column->insertWidget(1, stack);
    QApplication::processEvents();
    auto* allow = stack->findChild<QPushButton*>("approval.allowOnce");
    ASSERT_NE(allow, nullptr);
    // Tab from the stop before the stack reaches its card, where it is drawn.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_TRUE(stack->isAncestorOf(QApplication::focusWidget()))
        << "Tab goes from Before into the card";
    allow->setFocus();
    ASSERT_TRUE(allow->hasFocus());
    f.model.setPendingApprovals({});
    EXPECT_EQ(QApplication::focusWidget(), after);
}

TEST(AttentionStackTest, AnswersGoBackThroughTheModel) {
    StackFixture f;
    f.model.setPendingApprovals({approval("a1", "run-1")});
    f.model.setPendingInteractions({PendingQuestion{"k1", "run-1", "Which folder?"}});
    AttentionStack stack(f.model);
    stack.findChild<QPushButton*>("approval.allowOnce")->click();
    stack.findChild<QPushButton*>("question.skip")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(f.services->mutex);
            return f.services->resolved.size() == 1 && f.services->answers.size() == 1;
        },
        60000));
    std::lock_guard lock(f.services->mutex);
    EXPECT_EQ(f.services->resolved[0].first, "a1");
    EXPECT_EQ(f.services->answers[0], (std::pair<std::string, std::optional<std::string>>{"k1", std::nullopt}));
}

TEST(AttentionStackTest, RendersTheCardsInBothAppearances) {
    PlanStep first{"s1", "List ~/Downloads and group the files by type", PlanStep::Status::pending,
                   std::nullopt, ""};
    PlanStep second{"s2", "Move the invoices into ~/Documents/Invoices", PlanStep::Status::pending,
                    "~/Documents/Invoices", ""};
    PlanStep third{"s3", "Write a short report of what moved", PlanStep::Status::pending, "report.md", ""};
    StackFixture f;
    f.model.setPendingApprovals({approval("a1", "run-1")});
    f.model.setPendingInteractions({plan({first, second, third}),
                                    PendingQuestion{"k1", "run-1", "Should receipts count as invoices?"}});
    test::renderBoth("attention", QSize(560, 1040), [&] {
        auto* stack = new AttentionStack(f.model);
        stack->setFixedWidth(520);
        return stack;
    });
}

} // namespace
} // namespace tarq::ui
