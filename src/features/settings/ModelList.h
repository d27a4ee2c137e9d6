#pragma once

#include "services/AppSettings.h"

#include "core/ModelTypes.h"

#include <QScrollArea>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QMenu;
class QToolButton;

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

// The catalogue list, at most 280 high, one ModelRow per listed entry in
// order. A row outlives a search that leaves its model out, hidden, while the
// model is in the catalogue, so that typing shows and hides rows instead of
// building them. The listed rows' buttons are tab stops right after the list's
// place in the chain, in the rows' order (a hidden row is none), and a button
// that takes the focus is scrolled into view.
class ModelListView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kMaximumHeight = 280;

    ModelListView(ui::AppModel& app, QWidget* parent = nullptr);
    // The models whose rows are kept while unlisted; an unlisted row of any
    // other model, or of one whose entry changed, goes now.
    void setCatalogue(const std::vector<ModelInfo>& catalogue);
    // Lists `models` in their order, reusing the row of each model whose entry
    // is unchanged; the rows of models not listed are hidden or, outside the
    // catalogue, deleted.
    void setModels(std::vector<ModelInfo> models);
    const std::vector<ModelInfo>& models() const noexcept { return m_models; }
    // The row of entry `index`, or null.
    ModelRow* row(int index) const;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot {
        ModelRow* row;
        std::size_t order;      // place in m_order
        std::uint64_t pass = 0; // the last setModels that listed it
    };

    bool keeps(const ModelInfo& model) const;
    // Hides the unlisted rows the catalogue keeps and deletes the others;
    // whether it deleted any.
    bool dropUnlisted();
    void reorder(bool listedFirst);
    void placeRows();
    void chainTabStops();
    void fitHeight();

    ui::AppModel& m_app;
    std::vector<ModelInfo> m_models;
    std::vector<ModelRow*> m_rows; // the listed ones, in m_models' order
    // Every row by its model's id (a repeated id's later rows by the id, a
    // nul and the repetition), and every row in tab order, unlisted ones
    // anywhere between the listed ones.
    std::unordered_map<std::string, Slot> m_slots;
    std::vector<ModelRow*> m_order;
    std::unordered_map<std::string, ModelInfo> m_catalogue;
    std::uint64_t m_pass = 0;
    QWidget* m_column;
};

} // namespace tarq::features::settings
