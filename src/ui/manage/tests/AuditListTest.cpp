#include "ui/manage/AuditList.h"

#include "ui/tests/Shots.h"

#include "core/PathResolver.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

AuditEntry entry(AuditEntry::Kind kind, std::string detail, std::optional<std::string> tool = {},
                 std::optional<ApprovalTier> tier = {}) {
    AuditEntry made;
    made.id = detail;
    made.timestamp = Date::fromReferenceSeconds(786'000'000);
    made.kind = kind;
    made.toolID = std::move(tool);
    made.tier = tier;
    made.detail = std::move(detail);
    return made;
}

std::vector<AuditEntry> sample(int count) {
    const std::string home = PathResolver::shared().home();
    std::vector<AuditEntry> entries;
    for (int index = 0; index < count; ++index) {
        switch (index % 4) {
        case 0:
            entries.push_back(entry(AuditEntry::Kind::toolExecuted,
                                    "Read " + home + "/Documents/report.csv", "filesystem.read",
                                    ApprovalTier::readOnly));
            break;
        case 1:
            entries.push_back(entry(AuditEntry::Kind::grantCreated,
                                    "Granted file.write on " + home + "/Projects until revoked"));
            break;
        case 2:
            entries.push_back(entry(AuditEntry::Kind::approvalDenied,
                                    "Denied shell.run: the command would remove files outside "
                                    "the workspace, and the user refused it after reading the "
                                    "whole plan twice, so nothing was changed on this computer",
                                    "shell.run"));
            break;
        default:
            entries.push_back(entry(AuditEntry::Kind::policyViolation,
                                    "Refused " + home + "/.ssh/id_ed25519: protected location",
                                    "filesystem.read", ApprovalTier::consequential));
        }
    }
    return entries;
}

TEST(AuditListTest, ToolLineShowsTheTierOnlyWhenThereIsOne) {
    struct Case {
        const char* label;
        AuditEntry entry;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"no tool", entry(AuditEntry::Kind::emergencyStop, "Stopped"), ""},
        {"tool without tier", entry(AuditEntry::Kind::toolFailed, "x", "git.status"), "git.status"},
        {"tool with tier 1",
         entry(AuditEntry::Kind::toolExecuted, "x", "filesystem.write",
               ApprovalTier::reversibleWrite),
         QString::fromUtf8("filesystem.write \u00b7 Tier 1 \u00b7 Reversible write")},
    };
    for (const auto& row : cases)
        EXPECT_EQ(AuditList::toolLine(row.entry), row.expected) << row.label;
}

TEST(AuditListTest, DetailWritesTheHomeFolderAsTilde) {
    struct Case {
        const char* label;
        std::string detail;
        std::string home;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"twice", "Copied /home/bob/a to /home/bob/b", "/home/bob", "Copied ~/a to ~/b"},
        {"the folder itself", "Granted /home/bob.", "/home/bob", "Granted ~."},
        {"a longer name stays", "Read /home/bobby/x", "/home/bob", "Read /home/bobby/x"},
        {"another folder with a dot stays", "Read /home/bob.old/x", "/home/bob", "Read /home/bob.old/x"},
        {"home with a slash", "Read /home/bob/x", "/home/bob/", "Read ~/x"},
        {"no home", "Read /etc/hosts", "/home/bob", "Read /etc/hosts"},
        {"root as home changes nothing", "Read /etc/hosts", "/", "Read /etc/hosts"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(AuditList::detailText(row.detail, row.home), row.expected) << row.label;
}

TEST(AuditListTest, EmptyListSaysSoAndRowsFollowTheEntries) {
    AuditList list(320);
    list.resize(700, 400);
    list.show();
    list.setEntries({});
    auto* empty = list.findChild<QLabel*>("auditList.empty");
    auto* scroll = list.findChild<QScrollArea*>("auditList.scroll");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), "Nothing has been recorded yet.");
    EXPECT_FALSE(scroll->isVisible());

    list.setEntries(sample(4));
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(scroll->isVisible());
    EXPECT_EQ(list.findChildren<QWidget*>("auditList.row").size(), 4);
    EXPECT_EQ(list.findChildren<QLabel*>("auditList.tool").size(), 3) << "one entry has no tool";
    const auto details = list.findChildren<QLabel*>("auditList.detail");
    ASSERT_EQ(details.size(), 4);
    EXPECT_EQ(details[0]->text(), "Read ~/Documents/report.csv");

    list.setEntries(sample(2));
    EXPECT_EQ(list.findChildren<QWidget*>("auditList.row").size(), 2) << "old rows go";
}

TEST(AuditListTest, ListIsAsHighAsItsRowsUpToItsLimit) {
    for (const int limit : {320, 520}) {
        AuditList list(limit);
        list.resize(760, 900);
        list.show();
        auto* scroll = list.findChild<QScrollArea*>("auditList.scroll");
        list.setEntries(sample(2));
        EXPECT_LT(scroll->height(), limit) << "two rows need less than " << limit;
        EXPECT_GT(scroll->height(), 20);
        list.setEntries(sample(200));
        EXPECT_EQ(scroll->height(), limit);
    }
}

// Revoke all is recorded as an emergencyStop with its count; a row says what
// the person did, and the emergency stop itself keeps its words.
TEST(AuditListTest, RevokeAllReadsAsTheGrantsThePersonRevoked) {
    auto revoked = entry(AuditEntry::Kind::emergencyStop, "Revoked all grants (1)");
    revoked.data = JSONValue::object({{"revoked", 1}});
    auto stopped = entry(AuditEntry::Kind::emergencyStop, "Emergency stop: 2 runs stopped");
    stopped.data = JSONValue::object({{"runs", JSONValue::array({"a", "b"})}});
    EXPECT_EQ(AuditList::shownKind(revoked).label, "Grants revoked");
    EXPECT_EQ(AuditList::shownKind(revoked).symbol, ManageText::auditKind(AuditEntry::Kind::grantRevoked).symbol);
    EXPECT_EQ(AuditList::shownDetail(revoked, "/home/me"), "You revoked all grants (1)");
    EXPECT_EQ(AuditList::shownKind(stopped), ManageText::auditKind(AuditEntry::Kind::emergencyStop));
    EXPECT_EQ(AuditList::shownDetail(stopped, "/home/me"), "Emergency stop: 2 runs stopped");

    AuditList list(320);
    list.resize(700, 300);
    list.show();
    list.setEntries({revoked, stopped});
    const auto kinds = list.findChildren<QLabel*>("auditList.kind");
    ASSERT_EQ(kinds.size(), 2);
    EXPECT_EQ(kinds[0]->text(), "Grants revoked");
    EXPECT_EQ(kinds[1]->text(), "Emergency stop");
    const auto rows = list.findChildren<QWidget*>("auditList.row");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->accessibleName().contains("Grants revoked, You revoked all grants (1)"))
        << rows[0]->accessibleName().toStdString();
}

TEST(AuditListTest, LongDetailIsCutAfterTwoLines) {
    AuditList list(320);
    list.resize(520, 400);
    list.show();
    list.setEntries({sample(3)[2]});
    auto* detail = list.findChild<QLabel*>("auditList.detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->text().endsWith(QString::fromUtf8("\u2026"))) << detail->text().toStdString();
    EXPECT_FALSE(detail->toolTip().isEmpty()) << "the whole text stays reachable";
    EXPECT_LE(detail->height(), 2 * detail->fontMetrics().lineSpacing() + 1);
}

TEST(AuditListTest, Pictures) {
    const auto boxed = [](int entries, QSize size) {
        auto* box = new QWidget;
        box->setFixedSize(size);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* list = new AuditList(320);
        list->setEntries(sample(entries));
        layout->addWidget(list);
        return box;
    };
    test::renderBoth("audit-list", QSize(760, 380), [&] { return boxed(12, QSize(760, 380)); });
    test::renderBoth("audit-list-empty", QSize(760, 90), [&] { return boxed(0, QSize(760, 90)); });
    test::renderBoth("audit-list-approvals", QSize(760, 200), [&] {
        auto revoked = entry(AuditEntry::Kind::emergencyStop, "Revoked all grants (3)");
        revoked.data = JSONValue::object({{"revoked", 3}});
        auto* box = boxed(0, QSize(760, 200));
        box->findChild<AuditList*>()->setEntries(
            {revoked,
             entry(AuditEntry::Kind::approvalDenied, "The user refused.", "workflow.approval",
                   ApprovalTier::consequential),
             entry(AuditEntry::Kind::approvalRequested, "Go on?", "workflow.approval",
                   ApprovalTier::consequential)});
        return box;
    });
}

} // namespace
} // namespace tarq::ui
