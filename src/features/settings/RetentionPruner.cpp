#include "features/settings/RetentionPruner.h"

#include "ui/AppModel.h"
#include "ui/Background.h"

#include "services/TARQServices.h"

#include <algorithm>

namespace tarq::features::settings {

RetentionPruner::RetentionPruner(ui::AppModel& app, services::TARQServices& services,
                                 std::unique_ptr<ui::WaitTimer> timer, QObject* parent)
    : QObject(parent), m_app(app), m_services(services), m_timer(std::move(timer)) {}

RetentionPruner::~RetentionPruner() = default;

void RetentionPruner::start() {
    if (m_started)
        return;
    m_started = true;
    prune();
}

void RetentionPruner::prune() {
    // The field keeps 1…3650; a stored value outside never deletes everything.
    const std::int64_t days = std::clamp<std::int64_t>(m_app.settings().retentionDays, 1, 3650);
    if (m_worker.joinable())
        m_worker.join();
    m_worker = std::jthread([this, services = &m_services, days] {
        std::expected<std::int64_t, std::string> deleted = std::unexpected(std::string());
        try {
            deleted = services->store().pruneRuns(days);
        } catch (...) {
            deleted = std::unexpected(ui::describeCurrentException());
        }
        ui::postToMainThread(this, [this, deleted] {
            if (!deleted)
                m_app.report(deleted.error());
            Q_EMIT pruned(deleted ? std::optional(*deleted) : std::nullopt);
            m_timer->start(kInterval, [this] { prune(); });
        });
    });
}

} // namespace tarq::features::settings
