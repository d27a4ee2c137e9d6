#pragma once

#include "features/permissions/BusyButton.h"

#include "services/AppSettings.h"

#include "core/ModelTypes.h"
#include "core/ProviderID.h"

#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;

namespace tarq::services {
class ProviderHub;
}
namespace tarq::ui {
class AppModel;
class SegmentedControl;
} // namespace tarq::ui
namespace tarq::features::settings {
class ProvidersModel;
}

namespace tarq::features::permissions {

// The wizard's provider step below its title: the provider's segments
// ("onboarding.provider"), its key state, the key field ("onboarding.keyField",
// a password field emptied by every attempt; Return only saves the key),
// "Save key" or "Replace key" ("onboarding.saveKey"), "Test connection"
// ("onboarding.test") with its result, and the default-model card whose
// picker ("onboarding.model") stores the choice at once. The model list is
// loaded whenever the provider or its masked key changes, and at once after a
// key was saved. Main thread only.
class WizardProviderStep : public QWidget {
    Q_OBJECT
public:
    WizardProviderStep(ui::AppModel& app, services::ProviderHub& hub, QWidget* parent = nullptr);
    ~WizardProviderStep() override;

    settings::ProvidersModel& providers() noexcept { return *m_providers; }
    const ProviderID& provider() const noexcept { return m_provider; }
    void setProvider(const ProviderID& provider);
    // Takes the key field's text, empties the field and, when the text is not
    // blank, stores it for the shown provider.
    void saveKey();
    // The picker's value: the default model's id when it belongs to the shown
    // provider, else empty ("Choose a model").
    static std::string pickerValue(const ProviderID& shown, const services::AppSettings& settings);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void syncCatalog();
    void pick(const QString& modelID);
    // The picker's items and current entry, each changed only where it differs.
    void fillPicker(const std::vector<ModelInfo>& models);

    ui::AppModel& m_app;
    std::unique_ptr<settings::ProvidersModel> m_providers;
    ProviderID m_provider = ProviderID::anthropic();
    QString m_catalogKey; // provider|masked of the last catalogue load
    ui::SegmentedControl* m_segments;
    QWidget* m_status;
    QLineEdit* m_keyField;
    BusyPrimaryButton* m_save;
    QWidget* m_keyError;
    BusySecondaryButton* m_test;
    QWidget* m_testResult;
    QWidget* m_noKey;
    QWidget* m_loading;
    QComboBox* m_picker;
    QLabel* m_catalogNote;
    QLabel* m_defaultModel; // inside the row of its star
    bool m_filling = false;
};

} // namespace tarq::features::permissions
