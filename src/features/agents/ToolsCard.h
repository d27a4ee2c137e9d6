#pragma once

#include "features/agents/ToolGrantTree.h"

#include "ui/Card.h"

#include <QAbstractButton>

#include <map>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace tarq::ui {
class Pill;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::agents {

class AgentsModel;
class TriStateBox;

// A panel on the raised surface with rounded corners (radius 10).
class RaisedPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A flat button whose face is the widgets laid out inside it; they let the
// clicks through. Main thread only.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);
    // Makes a child widget pass its clicks to the button.
    void adopt(QWidget* child);

protected:
    void paintEvent(QPaintEvent*) override;
};

// The tools card of the agent editor: the "everything" switch and the tree of
// families and tools with three-state boxes. Every click asks ToolGrantTree
// for the new pattern list and writes it into the model's draft; the boxes,
// pills and counts follow the draft in place. Rows are rebuilt only when the
// registered tools change; a family's tool rows are made when it is first
// expanded. `readOnly` (a built-in profile) disables the boxes but not the
// expanding. Main thread only.
class ToolsCard : public ui::Card {
    Q_OBJECT
public:
    ToolsCard(AgentsModel& model, std::vector<std::string> fallbackPatterns, bool readOnly,
              std::set<std::string> expanded, QWidget* parent = nullptr);

    const std::set<std::string>& expanded() const noexcept { return m_expanded; }
    void toggleExpanded(const std::string& family);
    // Re-reads the patterns and updates every state, pill and count.
    void refresh();

private:
    struct FamilyRow {
        std::vector<std::string> tools;
        TriStateBox* box = nullptr;
        QLabel* chevron = nullptr;
        ui::Pill* whole = nullptr;
        QLabel* count = nullptr;
        QWidget* toolsBox = nullptr; // made on first expansion
        std::vector<std::pair<std::string, TriStateBox*>> toolBoxes;
        bool decided = false; // its states follow m_decidedFrom
        std::size_t inFamily = 0;
    };

    // The draft's patterns, or the fallback without a draft.
    const std::vector<std::string>& patterns() const;
    void rebuild();
    void buildToolRows(FamilyRow& row);
    void setPatterns(std::vector<std::string> patterns);

    AgentsModel& m_model;
    std::vector<std::string> m_fallback;
    bool m_readOnly;
    std::set<std::string> m_expanded;
    std::vector<std::string> m_all;
    ui::ThemedLabel* m_subtitle = nullptr;
    QCheckBox* m_everything = nullptr;
    QVBoxLayout* m_list = nullptr;
    ui::ThemedLabel* m_stored = nullptr;
    std::map<std::string, FamilyRow> m_rows;
    // The patterns, sorted, that the rows' states were decided from.
    bool m_decided = false;
    std::vector<std::string> m_decidedFrom;
};

} // namespace tarq::features::agents
