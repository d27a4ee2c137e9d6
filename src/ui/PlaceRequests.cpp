#include "ui/PlaceRequests.h"

#include "ui/AppModel.h"

#include <utility>

namespace tarq::ui {

namespace {
constexpr auto kName = "ui.placeRequests";
}

PlaceRequests::PlaceRequests(AppModel& app) : QObject(&app), m_app(app) {
    setObjectName(kName);
    // A pane not taken before the user went elsewhere is not shown later.
    connect(&app, &AppModel::sectionChanged, this, [this] {
        if (m_app.section() != AppSection::settings)
            m_settingsPane.reset();
        if (m_app.section() != AppSection::scheduler)
            m_scheduleID.reset();
        if (m_app.section() != AppSection::workflows) {
            m_reviewID.reset();
            m_templates = false;
        }
    });
}

PlaceRequests& PlaceRequests::of(AppModel& app) {
    if (auto* existing = app.findChild<PlaceRequests*>(kName, Qt::FindDirectChildrenOnly))
        return *existing;
    return *new PlaceRequests(app);
}

void PlaceRequests::openSchedule(AppModel& app, std::string scheduleID) {
    PlaceRequests& requests = of(app);
    app.setSection(AppSection::scheduler);
    requests.m_scheduleID = std::move(scheduleID);
    Q_EMIT requests.scheduleRequested();
}

void PlaceRequests::openSettings(AppModel& app, SettingsPane pane) {
    PlaceRequests& requests = of(app);
    requests.m_settingsPane = std::move(pane);
    if (app.section() == AppSection::settings)
        Q_EMIT requests.settingsPaneRequested();
    else
        app.setSection(AppSection::settings);
}

void PlaceRequests::reviewPermissions(AppModel& app, std::string workflowID,
                                      JSONValue::Object values) {
    PlaceRequests& requests = of(app);
    requests.m_reviewID = workflowID;
    requests.m_reviewValues = std::move(values);
    app.open({NavigationTarget::Workflow{std::move(workflowID)}});
    // A studio shown already on that workflow sees no new selection.
    Q_EMIT requests.permissionReviewRequested();
}

void PlaceRequests::browseTemplates(AppModel& app) {
    PlaceRequests& requests = of(app);
    app.setSection(AppSection::workflows);
    requests.m_templates = true;
    Q_EMIT requests.templatesRequested();
}

void PlaceRequests::clearSchedule() { m_scheduleID.reset(); }

std::optional<PlaceRequests::SettingsPane> PlaceRequests::takeSettingsPane() {
    return std::exchange(m_settingsPane, std::nullopt);
}

} // namespace tarq::ui

#include "moc_PlaceRequests.cpp"
