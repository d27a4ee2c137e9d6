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
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TabItem m_item;
};

// The row of tabs that switches the sections of a management screen. Tabs
// stay on one line; those that do not fit scroll sideways (wheel or
// keyboard), never wrap. Each tab is named "<prefix>.tab.<value>". The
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
    void wheelEvent(QWheelEvent* event) override;

private:
    std::vector<ManageTab*> m_tabs;
    QString m_current;
};

} // namespace tarq::ui
