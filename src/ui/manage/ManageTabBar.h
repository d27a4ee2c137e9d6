#pragma once

#include <QAbstractButton>
#include <QScrollArea>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;

namespace tarq::ui {

// One tab of a ManageTabBar: the value it stands for (unique in its bar, as
// a case name), its title, symbol and an optional count badge.
struct TabItem {
    QString value;
    QString title;
    std::string symbol;
    std::optional<int> count;
    bool operator==(const TabItem&) const = default;
};

// One tab's face: symbol, title and count badge on a rounded highlight when
// selected; a checkable button, so assistive technologies read it as selected.
class ManageTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit ManageTab(TabItem item, QWidget* parent = nullptr);
    const TabItem& item() const noexcept { return m_item; }
    void setCount(std::optional<int> count);
    // Without its symbol and with less room at its sides.
    void setCompact(bool compact);
    bool isCompact() const noexcept { return m_compact; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The size hint the tab has compact or not.
    QSize sizeWith(bool compact) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TabItem m_item;
    bool m_compact = false;
};

// The row of tabs that switches the sections of a management screen. Tabs
// stay on one line; where they do not fit with their symbols they go without
// them, and those that still do not fit scroll sideways (wheel or keyboard),
// never wrap. Each tab is named "<prefix>.tab.<value>". The
// selection is a value: one that matches no tab selects none. Choosing a tab
// switches at once. Main thread only.
class ManageTabBar : public QScrollArea {
    Q_OBJECT
public:
    ManageTabBar(const std::vector<TabItem>& items, const QString& identifierPrefix,
                 QWidget* parent = nullptr);

    QString currentValue() const { return m_current; }
    // Selects the tab of `value` (none when no tab has it); no signal.
    void setCurrentValue(const QString& value);
    void setCount(const QString& value, std::optional<int> count);
    ManageTab* tab(const QString& value) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user chose a tab (also the one already selected).
    void tabChosen(const QString& value);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Makes the tabs compact where they do not fit otherwise; whether that changed.
    bool refreshCompact();

    std::vector<ManageTab*> m_tabs;
    QString m_current;
};

} // namespace tarq::ui
