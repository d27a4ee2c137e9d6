#include "features/settings/RetentionPruner.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Counted.h"

#include "services/TARQServices.h"

#include <algorithm>

namespace tarq::features::settings {

QString retentionSentence(const services::AppSettings& settings) {
    if (!settings.pruneHistoryDaily)
        return QObject::tr("Finished runs are kept until you delete them.");
    return QObject::tr("Runs older than %1 are removed every day.")
        .arg(ui::counted(settings.retentionDays, "day", "days"));
}

RetentionPruner::RetentionPruner(ui::AppModel& app, services::TARQServices& services,
                                 std::unique_ptr<ui::WaitTimer> timer, QObject* parent)
    : QObject(parent), m_app(app), m_services(services), m_timer(std::move(timer)) {
    connect(&m_app, &ui::AppModel::settingsChanged, this, [this] {
        if (m_waiting && mayPrune(m_app.settings())) {
            m_waiting = false;
            prune();
        }
    });
}

RetentionPruner::~RetentionPruner() = default;

void RetentionPruner::start() {
    if (m_started)
        return;
    m_started = true;
    prune();
}

bool RetentionPruner::mayPrune(const services::AppSettings& settings) {
    return settings.pruneHistoryDaily && settings.retentionNoticeSeen;
}

void RetentionPruner::prune() {
    if (!mayPrune(m_app.settings())) {
        m_waiting = true;
        return;
    }
    // The field keeps 1…3650; a stored value outside never deletes everything.
    const std::int64_t days = std::clamp<std::int64_t>(m_app.settings().retentionDays, 1, 3650);
    ui::runInBackground<std::int64_t>(
        this, [services = &m_services, days] { return services->store().pruneRuns(days); },
        [this](std::expected<std::int64_t, std::string> deleted) {
            if (deleted) {
                m_app.editSettings([](services::AppSettings& settings) { settings.historyPrunedAt = Date::now(); });
                m_app.saveSettings();
            } else {
                m_app.report(deleted.error());
            }
            Q_EMIT pruned(deleted ? std::optional(*deleted) : std::nullopt);
            m_timer->start(kInterval, [this] { prune(); });
        });
}

} // namespace tarq::features::settings
