#pragma once

#include "services/AppSettings.h"

#include "core/ModelTypes.h"

#include <QScrollArea>

#include <optional>
#include <vector>

class QMenu;
class QToolButton;
class QVBoxLayout;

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

// One catalogue row: the name with its role pills over the id (cut in the
// middle), the price over the context window and tool support at the right,
// painted, and the real "Use as" button (named "settings.providers.model." +
// id + ".useAs", its accessible name "Use as: " + the display name), which
// opens the menu of roles. The row is one accessible element named after the
// model and its facts. Reads the roles from the application's settings.
class ModelRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 46;

    ModelRow(ui::AppModel& app, ModelInfo info, QWidget* parent = nullptr);
    const ModelInfo& info() const noexcept { return m_info; }
    QToolButton* useAs() const noexcept { return m_useAs; }
    // Opens the menu under the button; non-modal. Choosing an item stores the
    // role at once.
    QMenu* openUseAs();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeButton();

    ui::AppModel& m_app;
    ModelInfo m_info;
    QToolButton* m_useAs;
};

// The catalogue list, at most 280 high, one ModelRow per entry in order. The
// rows' buttons are tab stops right after the list's place in the chain, and
// a button that takes the focus is scrolled into view.
class ModelListView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaximumHeight = 280;

    ModelListView(ui::AppModel& app, QWidget* parent = nullptr);
    // Keeps the rows of models still listed, so a search does not rebuild them.
    void setModels(std::vector<ModelInfo> models);
    const std::vector<ModelInfo>& models() const noexcept { return m_models; }
    // The row of entry `index`, or null.
    ModelRow* row(int index) const;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitHeight();

    ui::AppModel& m_app;
    std::vector<ModelInfo> m_models;
    std::vector<ModelRow*> m_rows; // in m_models' order
    QWidget* m_column;
    QVBoxLayout* m_layout;
};

} // namespace tarq::features::settings
