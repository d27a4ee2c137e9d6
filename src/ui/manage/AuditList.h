#pragma once

#include "ui/manage/ManageText.h"

#include "core/AuditEntry.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <string_view>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace tarq::ui {

// The audit entries a management screen shows (settings' storage pane, the
// permissions screen's audit tab), in the order given, newest first as a
// rule. Each row: the time, the kind with its symbol and colour, the detail
// (at most two lines, the home folder written "~") and, for a tool call, the
// tool id with its tier. Without entries: "Nothing has been recorded yet."
// ("auditList.empty"). The list ("auditList.scroll") is as high as its rows,
// at most `maxHeight`, and scrolls beyond. Rows are "auditList.row". Main
// thread only.
class AuditList : public QWidget {
    Q_OBJECT
public:
    explicit AuditList(int maxHeight, QWidget* parent = nullptr);

    void setEntries(const std::vector<AuditEntry>& entries);
    int entryCount() const noexcept { return m_count; }
    int maxHeight() const noexcept { return m_maxHeight; }

    // The second line of a row: the tool id, then " · " and the tier text when
    // the entry has a tier; empty without a tool id.
    static QString toolLine(const AuditEntry& entry);
    // The stored detail in the person's words (ManageText::personsWords) with
    // every occurrence of the `home` folder written "~". Only a whole folder
    // name counts: "/home/bobby" stays when home is "/home/bob".
    static QString detailText(std::string_view stored, std::string_view home);
    // The detail as a row shows it: an approval's stored answer ("approveOnce:
    // …") in the words the run detail uses ("Allowed once: …"), Revoke all's
    // "Revoked all grants (2)" as "You revoked all grants (2)", then
    // detailText.
    static QString shownDetail(const AuditEntry& entry, std::string_view home);
    // The kind as a row shows it: the kind's look, except that Revoke all,
    // which the policy records as an emergencyStop with the count under
    // "revoked", reads as the grants the person revoked.
    static ManageText::Look shownKind(const AuditEntry& entry);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    int m_maxHeight;
    int m_count = 0;
    QLabel* m_empty;
    QScrollArea* m_scroll;
    QWidget* m_rows = nullptr; // the scroll area's content, replaced with the entries
};

} // namespace tarq::ui
