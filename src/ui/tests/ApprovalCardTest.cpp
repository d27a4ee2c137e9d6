#include "ui/ApprovalCard.h"
#include "ui/Badges.h"
#include "ui/CapabilityDisplay.h"

#include "ui/tests/Shots.h"

#include "core/PathResolver.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace tarq::ui {
namespace {

ApprovalRequest request(ApprovalTier tier, std::vector<Capability> missing = {}, bool dryRun = false) {
    ApprovalRequest r;
    r.id = "req-1";
    r.access.runID = "run-1";
    r.access.toolID = "filesystem.write";
    r.access.tier = tier;
    r.access.sideEffect = SideEffect::write;
    r.access.summary = "Write report.md in ~/Documents/Reports";
    r.access.argumentsPreview = JSONValue::object({{"path", "~/Documents/Reports/report.md"},
                                                   {"content", "# Weekly report"}});
    r.access.dryRun = dryRun;
    r.missing = std::move(missing);
    r.reason = "No grant covers writing in this folder.";
    return r;
}

struct Answers {
    std::vector<ApprovalResponse> got;
    std::function<void(const ApprovalResponse&)> sink() {
        return [this](const ApprovalResponse& response) { got.push_back(response); };
    }
};

TEST(CapabilityDisplayTest, DescribesEachCaseInPlainWords) {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    const std::string documents = std::string(home) + "/Documents";
    struct Row {
        Capability capability;
        QString text;
        std::string symbol;
    } rows[] = {
        {Capability::FileRead{documents}, "Read ~/Documents", "doc.text.magnifyingglass"},
        {Capability::FileDelete{documents}, "Delete or move to the Trash in ~/Documents", "trash"},
        {Capability::ProcessExec{std::string(home) + "/bin/tool"},
         QString::fromStdString("Run the program " + std::string(home) + "/bin/tool"), "terminal"},
        {Capability::Secret{"github"},
         QString::fromUtf8("Use the secret \u201cgithub\u201d (its value stays hidden)"), "key"},
        {Capability::ExternalSend{"email"}, "Send outside this computer (email)", "paperplane"},
        {Capability::ClipboardRead{}, "Read the clipboard", "doc.on.clipboard"},
        {Capability::ClipboardWrite{}, "Replace the clipboard", "doc.on.clipboard"},
        {Capability::ScreenCapture{"display"}, "Capture the screen (display)", "camera.viewfinder"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(humanDescription(row.capability), row.text) << row.capability.displayString();
        EXPECT_EQ(capabilitySymbol(row.capability), row.symbol) << row.capability.displayString();
    }
}

TEST(ApprovalCardTest, PersistentChoiceFollowsTierAndMissingCapabilities) {
    const Capability read1 = Capability::FileRead{"/a"}, read2 = Capability::FileRead{"/b"};
    const Capability net = Capability::Network{"example.org"};
    struct Row {
        const char* label;
        ApprovalRequest request;
        bool persistent;
    } rows[] = {
        {"reversible, anything missing", request(ApprovalTier::reversibleWrite, {net}), true},
        {"consequential, reads only", request(ApprovalTier::consequential, {read1, read2}), true},
        {"consequential, nothing missing", request(ApprovalTier::consequential), true},
        {"consequential, a network too", request(ApprovalTier::consequential, {read1, net}), false},
        {"high risk", request(ApprovalTier::highRisk), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(offersPersistentApproval(row.request), row.persistent) << row.label;
        ApprovalCard card(row.request, nullptr);
        const bool highRisk = row.request.access.tier == ApprovalTier::highRisk;
        EXPECT_EQ(card.findChild<QToolButton*>("approval.more") != nullptr, !highRisk) << row.label;
        EXPECT_EQ(card.findChild<QAction*>("approval.allowAlways") != nullptr, row.persistent)
            << row.label;
        EXPECT_EQ(card.findChild<QAction*>("approval.allowForRun") != nullptr, !highRisk) << row.label;
    }
}

TEST(ApprovalCardTest, EachChoiceSendsItsResponse) {
    Answers answers;
    ApprovalCard card(request(ApprovalTier::reversibleWrite), answers.sink());
    card.findChild<QPushButton*>("approval.deny")->click();
    card.findChild<QAction*>("approval.allowForRun")->trigger();
    card.findChild<QAction*>("approval.allowAlways")->trigger();
    card.findChild<QPushButton*>("approval.allowOnce")->click();
    card.findChild<QPushButton*>("approval.allowOnce")->click(); // a second press answers again
    const std::vector<ApprovalResponse> expected{
        ApprovalResponse::Deny{""}, ApprovalResponse::ApproveForRun{},
        ApprovalResponse::ApprovePersistent{}, ApprovalResponse::ApproveOnce{},
        ApprovalResponse::ApproveOnce{}};
    EXPECT_EQ(answers.got, expected);
}

TEST(ApprovalCardTest, HighRiskNeedsExactlyTheWord) {
    Answers answers;
    ApprovalCard card(request(ApprovalTier::highRisk), answers.sink());
    card.show();
    QApplication::setActiveWindow(&card);
    auto* allow = card.findChild<QPushButton*>("approval.allowOnce");
    auto* field = card.findChild<QLineEdit*>("approval.confirmField");
    ASSERT_TRUE(field);
    EXPECT_FALSE(allow->isEnabled());
    for (const char* text : {"approve", " APPROVE", "APPROVE ", "APPROV"}) {
        field->setText(text);
        EXPECT_FALSE(allow->isEnabled()) << '"' << text << '"';
    }
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(answers.got.empty()) << "Return does nothing while the button is disabled";
    field->setText("APPROVE");
    EXPECT_TRUE(allow->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(answers.got, std::vector<ApprovalResponse>{ApprovalResponse::ApproveOnce{}});
}

TEST(ApprovalCardTest, TabWalksTheControlsInReadingOrder) {
    ApprovalCard card(request(ApprovalTier::highRisk, {Capability::Network{"example.org"}}));
    std::vector<std::string> order;
    for (QWidget* widget = card.nextInFocusChain(); widget != &card; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&card))
            order.push_back(widget->objectName().toStdString());
    }
    const std::vector<std::string> expected{"approval.argumentsToggle", "approval.confirmField",
                                            "approval.deny", "approval.allowOnce"};
    EXPECT_EQ(order, expected);
}

TEST(ApprovalCardTest, KeysActOnTheFocusedCardOnly) {
    Answers first, second;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* a = new ApprovalCard(request(ApprovalTier::readOnly), first.sink());
    auto* b = new ApprovalCard(request(ApprovalTier::readOnly), second.sink());
    column->addWidget(a);
    column->addWidget(b);
    window.show();
    QApplication::setActiveWindow(&window);
    b->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(first.got.empty());
    const std::vector<ApprovalResponse> expected{ApprovalResponse::Deny{""},
                                                 ApprovalResponse::ApproveOnce{}};
    EXPECT_EQ(second.got, expected);
}

TEST(ApprovalCardTest, ShowsOnlyWhatTheRequestHas) {
    ApprovalCard plain(request(ApprovalTier::reversibleWrite));
    EXPECT_EQ(plain.findChild<QLabel*>("approval.needsCaption"), nullptr);
    EXPECT_EQ(plain.findChildren<Pill*>().size(), 2u);
    EXPECT_EQ(plain.findChildren<CapabilityRow*>().size(), 0u);

    ApprovalCard dry(request(ApprovalTier::reversibleWrite, {Capability::FileWrite{"/tmp/x"}}, true));
    EXPECT_NE(dry.findChild<QLabel*>("approval.needsCaption"), nullptr);
    EXPECT_EQ(dry.findChildren<Pill*>().size(), 3u);
    EXPECT_EQ(dry.findChildren<Pill*>()[1]->text(), "write");
    EXPECT_EQ(dry.findChildren<CapabilityRow*>().size(), 1u);
    dry.show();
    EXPECT_FALSE(dry.showsArguments());
    dry.findChild<QToolButton*>("approval.argumentsToggle")->click();
    EXPECT_TRUE(dry.showsArguments());
    EXPECT_EQ(dry.findChild<QLabel*>("approval.argumentsText")->text().toStdString(),
              dry.request().access.argumentsPreview.serialized(true));
}

TEST(ApprovalCardTest, LargeArgumentsScrollInsideTheirArea) {
    ApprovalRequest big = request(ApprovalTier::consequential);
    JSONValue::Array lines;
    for (int i = 0; i < 200; ++i)
        lines.push_back(JSONValue("line " + std::to_string(i)));
    big.access.argumentsPreview = JSONValue::object({{"lines", JSONValue(lines)}});
    ApprovalCard card(big);
    card.resize(520, card.sizeHint().height());
    card.show();
    const int collapsed = card.sizeHint().height();
    card.findChild<QToolButton*>("approval.argumentsToggle")->click();
    auto* area = card.findChild<QWidget*>("approval.arguments");
    EXPECT_LE(area->height(), 160);
    EXPECT_LE(card.sizeHint().height(), collapsed + 160 + 12);
}

TEST(ApprovalCardTest, RendersEachTierInBothAppearances) {
    const char* home = std::getenv("HOME");
    const std::vector<Capability> missing{Capability::FileWrite{std::string(home) + "/Documents/Reports"},
                                          Capability::Network{"api.example.com"}};
    for (ApprovalTier tier : {ApprovalTier::consequential, ApprovalTier::highRisk}) {
        test::renderBoth(fmt::format("approval-tier{}", static_cast<int>(tier)), QSize(560, 520), [&] {
            auto* card = new ApprovalCard(request(tier, missing, tier == ApprovalTier::highRisk), nullptr);
            card->setFixedWidth(520);
            return card;
        });
    }
}

} // namespace
} // namespace tarq::ui
