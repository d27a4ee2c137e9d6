#pragma once

#include "features/settings/SettingsView.h"

#include "ui/manage/ManagePage.h"

#include "core/ProviderID.h"

#include <map>
#include <optional>
#include <vector>

class QHBoxLayout;

namespace tarq::features::settings {

class ProviderCard;
class ProvidersModel;

// The Providers pane: the model roles in use (Clear for planner and
// verifier), one ProviderCard per vendor of ProviderID::all sharing the
// pane's ProvidersModel, and the spending limits (daily limit, the default
// run budget, "Reset to defaults" after a confirmation). Roles and limits are
// settings, stored at once; keys, catalogues and tests belong to the cards.
// Reloads the key state when built and on every revision; when a vendor's
// verdict on its key changes here, the application state reads it again, so
// that every screen listing vendors tells it. Main thread only.
class ProvidersPane : public ui::ManagePage {
    Q_OBJECT
public:
    ProvidersPane(const SettingsServices& services, std::optional<ProviderID> expandCatalogFor,
                  QWidget* parent = nullptr);

    ProvidersModel& providers() const noexcept { return *m_providers; }
    const std::vector<ProviderCard*>& cards() const noexcept { return m_cards; }
    // Sets the daily limit and the default budget back to a fresh record's
    // values; nothing else changes.
    void resetSpending();

private:
    QWidget* rolesCard();
    QWidget* spendingCard();
    void refreshRoles();

    ui::AppModel& m_app;
    ProvidersModel* m_providers;
    std::vector<ProviderCard*> m_cards;
    std::vector<QHBoxLayout*> m_roleControls; // default, planner, verifier
    // What the pane's reading last said of each vendor's key (stored, cannot
    // be read now, refused), as the window's reading says it.
    struct KeyShown {
        bool stored = false;
        bool unreadable = false;
        bool refused = false;
        bool operator==(const KeyShown&) const = default;
    };
    std::map<ProviderID, KeyShown> m_keyShown;
};

} // namespace tarq::features::settings
