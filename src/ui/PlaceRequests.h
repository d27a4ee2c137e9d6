#pragma once

#include "core/JSONValue.h"
#include "core/ProviderID.h"

#include <QObject>

#include <optional>
#include <string>
#include <utility>

namespace tarq::ui {

class AppModel;

// Places inside a section that its screen lands once it is built: a
// schedule's editor in the Scheduler, a pane of Settings, a workflow's
// permission review in the Workflow Studio. One per application
// state (its child, made on first use), so a screen that sends the user
// there and the shell that builds the section meet here. A plain visit of a
// section (the sidebar, the palette, `AppModel::open` with a section) asks
// for nothing: Settings then opens on Providers. Main thread only.
class PlaceRequests : public QObject {
    Q_OBJECT
public:
    struct SettingsPane {
        std::string pane; // the pane's identifier: "providers", "general", …
        std::optional<ProviderID> expandCatalogFor; // that vendor's model list starts open
        std::string focus; // the objectName of a control brought into view and focused; empty: none
        bool operator==(const SettingsPane&) const = default;
    };

    static PlaceRequests& of(AppModel& app);

    // That schedule's editor in the Scheduler section.
    static void openSchedule(AppModel& app, std::string scheduleID);
    // The Settings section on a pane; an unknown identifier shows Providers.
    static void openSettings(AppModel& app, SettingsPane pane);
    // Settings on Providers, where a missing key or model is mended.
    static void openProviders(AppModel& app, std::optional<ProviderID> expandCatalogFor = std::nullopt) {
        openSettings(app, {"providers", std::move(expandCatalogFor)});
    }
    // Settings on Providers with the daily spending limit in view and focused.
    static void openSpendingLimit(AppModel& app) {
        openSettings(app, {"providers", std::nullopt, "settings.providers.dailyLimit"});
    }
    static void openBackgroundAgent(AppModel& app) {
        openSettings(app, {"general", std::nullopt, "settings.backgroundAgent"});
    }
    static void openAuditLog(AppModel& app) {
        openSettings(app, {"storage", std::nullopt, "settings.storage.verify"});
    }

    // The Workflow Studio on that workflow with the review of what its
    // scheduled runs ask for: the saved version, whatever unsaved edits a
    // studio holds, which stay as they are, with the schedule's parameter
    // values. The review starts nothing.
    static void reviewPermissions(AppModel& app, std::string workflowID,
                                  JSONValue::Object values = {});
    // The Workflow Studio with its template gallery open.
    static void browseTemplates(AppModel& app);

    // The schedule whose editor the Scheduler opens once it has loaded it;
    // spent (cleared) when the editor opens or the loaded list lacks it.
    const std::optional<std::string>& scheduleID() const noexcept { return m_scheduleID; }
    void clearSchedule();
    // The pane asked for, handed once to the Settings screen built for it.
    std::optional<SettingsPane> takeSettingsPane();
    // The workflow whose permission review the studio opens once it has that
    // workflow open; spent when taken or when the person leaves the studio.
    const std::optional<std::string>& permissionReviewID() const noexcept { return m_reviewID; }
    std::optional<std::string> takePermissionReview() {
        return std::exchange(m_reviewID, std::nullopt);
    }
    // Whether the gallery was asked for and not yet shown; spent when taken
    // or when the person leaves the studio.
    bool takeTemplates() { return std::exchange(m_templates, false); }
    // The values the requested review is for.
    const JSONValue::Object& permissionReviewValues() const noexcept { return m_reviewValues; }

Q_SIGNALS:
    void scheduleRequested();
    // A pane was asked for while Settings was already shown.
    void settingsPaneRequested();
    void permissionReviewRequested();
    void templatesRequested();

private:
    explicit PlaceRequests(AppModel& app);

    AppModel& m_app;
    std::optional<std::string> m_scheduleID;
    std::optional<SettingsPane> m_settingsPane;
    std::optional<std::string> m_reviewID;
    JSONValue::Object m_reviewValues;
    bool m_templates = false;
};

} // namespace tarq::ui
