#pragma once

#include "features/skills/SkillsModel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarq::features::skills {

// One tool's manifest: name, identifier and version, tier, summary, six
// facts and the input and output schemas as formatted JSON. Main thread only.
class ToolManifestDetail : public QWidget {
    Q_OBJECT
public:
    explicit ToolManifestDetail(const ToolManifest& manifest, QWidget* parent = nullptr);

    // The facts in their order: title and value.
    static std::vector<std::pair<QString, QString>> facts(const ToolManifest& manifest);
};

// The catalogue tab: a 272-wide list of every registered tool grouped by
// family, narrowed by a search field, beside the detail of the tool shown.
// The tool shown is the one picked, looked up among all loaded tools (so a
// pick the search hides stays), else the first tool the search leaves; with
// nothing picked that first row is highlighted while nothing counts as
// picked. Rows are made once per load and only shown or hidden while
// typing. The family of the first row in view stays pinned over the top of
// the list as it scrolls. The search and the pick last as long as the widget.
// Main thread only.
class ToolCatalog : public QWidget {
    Q_OBJECT
public:
    explicit ToolCatalog(SkillsModel& model, QWidget* parent = nullptr);

    QString search() const;
    void setSearch(const QString& search);
    const std::optional<std::string>& selectedTool() const noexcept { return m_selected; }
    void select(std::optional<std::string> identifier);
    // The tool in the detail; null when none.
    const ToolManifest* shownTool() const;
    // The family the pinned header shows; empty while it is hidden.
    QString pinnedFamily() const;
    QScrollArea* list() const noexcept { return m_scroll; }

    static const ToolManifest* shownTool(const std::vector<ToolManifest>& manifests,
                                         const std::vector<CatalogGroup>& groups,
                                         const std::optional<std::string>& selected);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildRows();
    void refresh();
    void updatePinned();

    SkillsModel& m_model;
    std::optional<std::string> m_selected;
    QLineEdit* m_search;
    QScrollArea* m_scroll;
    QWidget* m_rows = nullptr;
    QWidget* m_pinned;
    std::map<std::string, QAbstractButton*> m_rowOf;    // by identifier
    std::map<std::string, QWidget*> m_headerOf;          // by family
    QStackedWidget* m_detail;
    QScrollArea* m_detailScroll;
    std::string m_detailShown; // identifier of the detail built
};

} // namespace tarq::features::skills
