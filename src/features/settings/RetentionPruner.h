#pragma once

#include "ui/RefreshCoalescer.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarq::services {
struct AppSettings;
class TARQServices;
}
namespace tarq::ui {
class AppModel;
}

namespace tarq::features::settings {

// "Runs older than 90 days are removed every day.", or, with the daily pass
// switched off, that old runs stay until deleted.
QString retentionSentence(const services::AppSettings& settings);

// Keeps the promise of the retention setting: finished runs older than
// `retentionDays` (with their events and receipts) are deleted once when
// started and then once a day while the window's application runs; runs in
// progress never. Nothing is deleted while `pruneHistoryDaily` is off or
// before the person has been shown the setting (`retentionNoticeSeen`): a
// pass due then waits for the settings to allow it and runs at once when they
// do. Each pass that ran stores its time in `historyPrunedAt`. The deletion
// runs on the background pool, as the screens' service calls do, and its
// report is dropped once the pruner is gone; a failure shows in the
// application's error banner. Main thread only; `app` outlives the pruner,
// and `services` the pool's work (its owner waits for the pool first).
class RetentionPruner : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::hours kInterval{24};

    RetentionPruner(ui::AppModel& app, services::TARQServices& services,
                    std::unique_ptr<ui::WaitTimer> timer = ui::makeQtWaitTimer(), QObject* parent = nullptr);
    ~RetentionPruner() override;

    // Prunes now, then every kInterval. Once.
    void start();
    // Whether a pass may delete runs under these settings.
    static bool mayPrune(const services::AppSettings& settings);
    // A pass is due and waits for the settings to allow it.
    bool isWaiting() const noexcept { return m_waiting; }

Q_SIGNALS:
    // After each pass: the runs deleted, or none after a failure.
    void pruned(std::optional<std::int64_t> deleted);

private:
    void prune();

    ui::AppModel& m_app;
    services::TARQServices& m_services;
    std::unique_ptr<ui::WaitTimer> m_timer;
    bool m_started = false;
    bool m_waiting = false; // a pass is due once the settings allow it
};

} // namespace tarq::features::settings
