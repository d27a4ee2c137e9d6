#pragma once

#include "features/settings/ProvidersModel.h"

#include "ui/Card.h"

#include "core/ProviderID.h"

#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class BusySpinner;
class PrimaryButton;
class SecondaryButton;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::settings {

class ModelListView;

// One model vendor on the Providers pane: the key state, the key field with
// Save key / Replace key and delete, the connection test, and the catalogue
// behind a disclosure with its search, refresh, source line and model list.
// Shows the shared ProvidersModel's state of its vendor and forwards every
// action to it; the pasted key is emptied from the field on every save.
// Loads the catalogue when it is first built and whenever the masked key
// changes. Children are named "settings.providers." + id + ".keyField",
// ".saveKey", ".deleteKey", ".test", ".catalog", ".search", ".refresh".
// Main thread only; `providers` and `app` outlive the card.
class ProviderCard : public ui::Card {
    Q_OBJECT
public:
    ProviderCard(ProviderID provider, ProvidersModel& providers, ui::AppModel& app,
                 bool startExpanded, QWidget* parent = nullptr);

    const ProviderID& provider() const noexcept { return m_provider; }
    bool isCatalogShown() const;
    ModelListView* modelList() const noexcept { return m_list; }

private:
    void save();
    void followQuit();
    void confirmDelete();
    void refresh();
    const ProvidersModel::State& current() const;
    void refreshCatalog(const ProvidersModel::State& state);
    // The line beside Test connection: the request it sends, and to which model.
    void refreshTestNote();
    // The list and its empty text, for the search as it stands.
    void refreshList(const ProvidersModel::State& state);
    QString name(const char* control) const;

    ProviderID m_provider;
    ProvidersModel& m_providers;
    ui::AppModel& m_app;
    std::optional<std::string> m_loadedFor; // the masked key the catalogue was loaded for

    QWidget* m_keyState;
    QLineEdit* m_keyField;
    ui::PrimaryButton* m_save;
    ui::BusySpinner* m_saving;
    ui::SecondaryButton* m_delete;
    QVBoxLayout* m_keyErrorSlot;
    ui::SecondaryButton* m_test;
    ui::BusySpinner* m_testing;
    ui::ThemedLabel* m_testNote;
    QVBoxLayout* m_testSlot;
    QToolButton* m_disclosure;
    ui::ThemedLabel* m_count;
    QWidget* m_catalog;
    QLineEdit* m_search;
    QToolButton* m_refresh;
    QVBoxLayout* m_sourceSlot;
    ModelListView* m_list;
    ui::ThemedLabel* m_emptyText;
};

} // namespace tarq::features::settings
