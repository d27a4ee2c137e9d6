#pragma once

#include "services/AppSettings.h"

#include "core/ModelTypes.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <optional>
#include <vector>

class QMenu;

namespace tarq::ui {
class AppModel;
}

namespace tarq::features::settings {

// The roles a model can hold in the settings record, in the pills' order.
enum class ModelRole { defaultModel, planner, verifier };

// Whether `model` holds `role` in `settings`: the same provider and id.
bool holdsRole(const services::AppSettings& settings, const ModelInfo& model, ModelRole role);
// Makes `model` the one of `role`.
void assignRole(services::AppSettings& settings, const ModelInfo& model, ModelRole role);

// The catalogue entries a list shows, one row each; the row's data is the
// ModelInfo itself (Qt::UserRole) and its display name.
class ModelListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setModels(std::vector<ModelInfo> models);
    const std::vector<ModelInfo>& models() const noexcept { return m_models; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ModelInfo> m_models;
};

// Draws a catalogue row: the name with its role pills over the id (cut in the
// middle), the price over the context window and tool support at the right,
// then the "Use as" area. Reads the roles from the application's settings.
class ModelRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ModelRowDelegate(ui::AppModel& app, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The "Use as" area of a row drawn in `row`.
    static QRect useAsRect(const QRect& row);

private:
    ui::AppModel& m_app;
};

// The catalogue list, at most 280 high: a click on a row's "Use as" area opens
// its menu (named "settings.providers.model." + id + ".useAs") at the click,
// and Return, Space or the menu key opens the current row's menu under its
// "Use as"; choosing an item stores the role at once.
class ModelListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kMaximumHeight = 280;

    ModelListView(ui::AppModel& app, QWidget* parent = nullptr);
    void setModels(std::vector<ModelInfo> models);
    const std::vector<ModelInfo>& models() const noexcept { return m_list->models(); }
    // The "Use as" area of row `row` in the viewport's coordinates.
    QRect useAsRect(int row) const;
    // Opens row `row`'s menu at `position` (viewport coordinates); non-modal.
    QMenu* openUseAs(int row, const QPoint& position);
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fitHeight();
    QMenu* openCurrentUseAs();

    ui::AppModel& m_app;
    ModelListModel* m_list;
};

} // namespace tarq::features::settings
