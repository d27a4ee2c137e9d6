#pragma once

#include "ui/AppSection.h"

#include <QAbstractButton>
#include <QWidget>

#include <utility>
#include <vector>

class QVBoxLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace tarq::ui {
class AppModel;
}

namespace tarq::app {

// The four titled groups of sections, in sidebar order.
struct SidebarGroup {
    QString title;
    std::vector<ui::AppSection> sections;
};
const std::vector<SidebarGroup>& sidebarGroups();

// The badge number of a section: waiting approvals plus waiting questions and
// plan reviews on the dashboard, active runs on Runs, 0 elsewhere.
int sidebarBadge(const ui::AppModel& model, ui::AppSection section);

// One row of the sidebar: the section's symbol and title and its badge (none
// at 0), highlighted while its section is shown. "sidebar." + raw value.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(ui::AppSection section, QWidget* parent = nullptr);
    ui::AppSection section() const { return m_section; }
    int badge() const { return m_badge; }
    void setBadge(int badge);
    // Only the symbol, the title in the tooltip: a row of the narrow rail.
    void setCompact(bool compact);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    ui::AppSection m_section;
    int m_badge = 0;
    bool m_hovered = false;
    bool m_compact = false;
};

// The left column of the main window: the section list in its groups and the
// strip of model vendors with a stored key. Keeps no state: selection, badges
// and strip follow the model. Main thread only.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(ui::AppModel& model, QWidget* parent = nullptr);

    SidebarRow* row(ui::AppSection section) const;
    // The narrow rail of a small window: symbols only, titles in tooltips,
    // the vendors' strip as a column. Its width is kRailWidth.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    static constexpr int kRailWidth = 52;
    // The bar of a column lower than its rows.
    static constexpr int kScrollBarWidth = 6;

protected:
    // Scrolls a row that takes the focus into view.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void showSelection();
    void showBadges();
    void showProviders();

    ui::AppModel& m_model; // outlives the sidebar
    std::vector<SidebarRow*> m_rows;
    std::vector<std::pair<QLabel*, QString>> m_headers;
    QHBoxLayout* m_strip = nullptr;
    QScrollArea* m_scroll = nullptr; // the rows and the strip, scrolled where the window is low
    bool m_compact = false;
};

} // namespace tarq::app
