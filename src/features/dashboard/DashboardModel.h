#pragma once

#ifndef Q_MOC_RUN
#include "core/Date.h"
#include "core/Permissions.h"
#include "core/RunRecord.h"
#include "desktop/DesktopPermissions.h"
#include "persistence/DailyUsage.h"
#include "persistence/WorkflowRow.h"
#include "scheduler/ScheduleTypes.h"
#include "services/ProviderHub.h"
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#endif

#include <QObject>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::dashboard {

using persistence::DailyUsage;
using persistence::WorkflowRow;
using PermissionMap = std::map<DesktopPermission, desktop::PermissionStatus>;
using Firing = std::pair<scheduler::Schedule, Date>;

// The span of days the figures cover; the value is the number of days.
enum class DashboardPeriod { today = 1, week = 7, month = 30 };
inline constexpr DashboardPeriod kDashboardPeriods[] = {DashboardPeriod::today, DashboardPeriod::week,
                                                        DashboardPeriod::month};
std::optional<DashboardPeriod> dashboardPeriod(int days);
int dayCount(DashboardPeriod period);
// "Today", "7 days", "30 days".
const char* periodTitle(DashboardPeriod period);

// The figures of one period. Counts, tokens and cost come from the store's
// per-day sums (every run of those days); in-flight runs, cost completeness
// and durations from the loaded run list.
struct PeriodMetrics {
    std::int64_t runs = 0;
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    std::int64_t inFlight = 0;
    // Runs of the period stopped by their process's end, waiting to be
    // recovered: ended, but not finished.
    std::int64_t interrupted = 0;
    std::int64_t tokens = 0;
    double costUSD = 0;
    bool costIsComplete = true;
    std::optional<double> averageDuration; // seconds; absent when nothing was sampled
    std::int64_t durationSample = 0;

    // The runs that came to an outcome (succeeded, failed, canceled …): runs
    // − inFlight − interrupted. The durations sample only such runs.
    std::int64_t finished() const { return runs - inFlight - interrupted; }
    // succeeded ÷ finished(); absent when none finished.
    std::optional<double> successRate() const;

    // The last `period` days of `days` (all of them when fewer) and the runs
    // queued since the first of those days. `recoveries`, when given, holds
    // every run waiting for recovery since then and counts the interrupted
    // runs in place of `runs`, which may stop at the cap. `active`, when
    // given, holds the runs going now, as the header and the tray count them,
    // and counts the in-flight runs in place of `runs`, loaded earlier. Pure;
    // a period switch costs only this, never a store read.
    static PeriodMetrics aggregate(const std::vector<DailyUsage>& days,
                                   const std::vector<RunRecord>& runs, DashboardPeriod period,
                                   const std::vector<RunRecord>* recoveries = nullptr,
                                   const std::vector<RunRecord>* active = nullptr);

    bool operator==(const PeriodMetrics&) const = default;
};

// Everything one load reads, in the order it reads it.
struct DashboardData {
    std::vector<DailyUsage> days;          // the last 30 local days, oldest first, recoveryApart
    std::vector<RunRecord> recent;         // the 8 newest runs
    std::vector<RunRecord> periodRuns;     // queued since the first of `days`, newest first
    std::optional<bool> periodRunsCapped;  // absent when no page was read (no days)
    std::vector<RunRecord> recoveries;     // every run to recover queued since the first of `days`
    std::vector<RunRecord> attention;      // waiting, to recover, recently blocked; newest first
    std::vector<WorkflowRow> workflows;    // the 6 most recently updated
    std::vector<Firing> upcoming;          // at most 6, soonest first
    PermissionMap permissions;
    std::set<std::string> activeHere;      // run ids this process executes
};

// What a load reads from. `over` gives the container's own; tests may wrap
// a member (a page read that lets a run arrive, a counting probe). Each
// member blocks and may throw where the store does; called on a worker.
struct DashboardSources {
    std::function<std::vector<DailyUsage>(std::int64_t days)> usageByDay;
    std::function<std::vector<RunRecord>(std::int64_t limit, std::int64_t offset,
                                         std::optional<RunStatus> status)>
        runs;
    std::function<std::vector<WorkflowRow>()> workflows;
    std::function<std::vector<Firing>(std::int64_t limit)> upcoming;
    std::function<PermissionMap()> permissions;
    std::function<std::vector<std::string>()> activeRunIDs;

    static DashboardSources over(services::TARQServices& services);
};

namespace DashboardLoad {
inline constexpr std::int64_t kDays = 30;
inline constexpr std::int64_t kRecent = 8;
inline constexpr std::int64_t kPageSize = 500;
inline constexpr std::size_t kRunCap = 3000;
inline constexpr std::int64_t kPerStatus = 20;
inline constexpr double kBlockedWindowSeconds = 7 * 86400;
inline constexpr std::size_t kWorkflows = 6;
inline constexpr std::int64_t kUpcoming = 6;

// The runs queued at or after `start`, read newest first in pages; a
// further page only after a full page whose last run is not older than
// `start`, while fewer than kRunCap runs are held. A run id already held is
// skipped, so a run that arrives between two pages (shifting the offsets)
// is not counted twice. A failed page ends the reading. Second: whether the
// cap was reached.
std::pair<std::vector<RunRecord>, bool> periodRuns(const DashboardSources& sources, Date start);
// Every run waiting for recovery queued at or after `start`, however many
// runs the period holds: the cap of periodRuns would leave the older ones
// counted as failures. Read by status in pages, newest first; a failed page
// ends the reading.
std::vector<RunRecord> recoveries(const DashboardSources& sources, Date start);
// Waiting runs, then runs to recover, then runs blocked since `now` − 7
// days, stably sorted newest queued first.
std::vector<RunRecord> attention(const DashboardSources& sources, Date now);
// The store counts a run waiting for recovery among its day's failures; the
// dashboard counts it as what it is, not failed: each of `runs` in
// recoveryRequired comes off the failures of the day it was queued on, so
// the charts show it among the other runs and the period's figures count it
// apart (PeriodMetrics::interrupted).
std::vector<DailyUsage> recoveryApart(std::vector<DailyUsage> days,
                                      const std::vector<RunRecord>& runs);
// One whole load. A failed read leaves its list empty and the rest goes on.
// `permissions`, when given, is used instead of probing.
DashboardData read(const DashboardSources& sources, std::optional<PermissionMap> permissions);
} // namespace DashboardLoad

// The dashboard's data, filled by load() on a worker. A load asked for while
// one runs is not lost: the running one is marked dirty and one more load
// follows it (however many were asked for). The permission probes may block
// for seconds, so their snapshot is taken on the first load and then at
// most once per kPermissionsMaxAge. providerTest and testing belong to the
// provider test alone; loads never touch them. Main thread only.
class DashboardModel : public QObject {
    Q_OBJECT
public:
    static constexpr double kPermissionsMaxAge = 60;

    explicit DashboardModel(DashboardSources sources, QObject* parent = nullptr);

    bool loaded() const noexcept { return m_loaded; }
    const std::vector<DailyUsage>& days() const noexcept { return m_data.days; }
    const std::vector<RunRecord>& periodRuns() const noexcept { return m_data.periodRuns; }
    const std::vector<RunRecord>& recoveries() const noexcept { return m_data.recoveries; }
    bool periodRunsCapped() const noexcept { return m_periodRunsCapped; }
    const std::vector<RunRecord>& attention() const noexcept { return m_data.attention; }
    const std::vector<RunRecord>& recent() const noexcept { return m_data.recent; }
    const std::vector<WorkflowRow>& workflows() const noexcept { return m_data.workflows; }
    const std::vector<Firing>& upcoming() const noexcept { return m_data.upcoming; }
    const PermissionMap& permissions() const noexcept { return m_data.permissions; }
    const std::set<std::string>& activeHere() const noexcept { return m_data.activeHere; }
    const std::optional<services::ProviderTestResult>& providerTest() const noexcept {
        return m_providerTest;
    }
    bool testing() const noexcept { return m_testing; }

    bool isLoading() const noexcept { return m_loading; }
    // Loads started so far (a period switch must not add one).
    int loadsStarted() const noexcept { return m_loadsStarted; }

    void load();
    // Tests `model` through the hub: testing until the result is stored.
    // Ignored while a test runs.
    void testProvider(services::ProviderHub& hub, const ModelRef& model);

Q_SIGNALS:
    // After a load's results are in.
    void changed();
    // providerTest or testing changed.
    void providerTestChanged();

private:
    void start();

    DashboardSources m_sources;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_dirty = false;
    int m_loadsStarted = 0;
    DashboardData m_data;
    bool m_periodRunsCapped = false;
    std::optional<Date> m_permissionsTakenAt;
    std::optional<services::ProviderTestResult> m_providerTest;
    bool m_testing = false;
};

} // namespace tarq::features::dashboard
