#include "features/dashboard/DashboardModel.h"

#include "ui/Background.h"

#include "persistence/TARQStore.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowScheduling.h"
#include "services/WorkflowService.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace tarq::features::dashboard {

std::optional<DashboardPeriod> dashboardPeriod(int days) {
    for (const auto period : kDashboardPeriods)
        if (static_cast<int>(period) == days)
            return period;
    return std::nullopt;
}

int dayCount(DashboardPeriod period) { return static_cast<int>(period); }

const char* periodTitle(DashboardPeriod period) {
    switch (period) {
    case DashboardPeriod::today:
        return "Today";
    case DashboardPeriod::week:
        return "7 days";
    case DashboardPeriod::month:
        return "30 days";
    }
    std::unreachable();
}

std::optional<double> PeriodMetrics::successRate() const {
    if (finished() <= 0)
        return std::nullopt;
    return static_cast<double>(succeeded) / static_cast<double>(finished());
}

PeriodMetrics PeriodMetrics::aggregate(const std::vector<DailyUsage>& days,
                                       const std::vector<RunRecord>& runs, DashboardPeriod period,
                                       const std::vector<RunRecord>* recoveries,
                                       const std::vector<RunRecord>* active) {
    PeriodMetrics metrics;
    const auto taken = std::min<std::size_t>(days.size(), static_cast<std::size_t>(dayCount(period)));
    if (taken == 0)
        return metrics;
    const auto first = days.end() - static_cast<std::ptrdiff_t>(taken);
    for (auto day = first; day != days.end(); ++day) {
        metrics.runs += day->runs;
        metrics.succeeded += day->succeeded;
        metrics.failed += day->failed;
        metrics.tokens += day->tokens;
        metrics.costUSD += day->costUSD;
    }
    const Date start = first->date;
    double durations = 0;
    for (const auto& run : runs) {
        if (run.queuedAt < start)
            continue;
        if (!active && !isTerminal(run.status))
            ++metrics.inFlight;
        const bool interrupted = run.status == RunStatus::recoveryRequired;
        if (interrupted && !recoveries)
            ++metrics.interrupted;
        if (!run.usage.costIsComplete)
            metrics.costIsComplete = false;
        if (isTerminal(run.status) && !interrupted && run.startedAt && run.endedAt &&
            *run.endedAt >= *run.startedAt) {
            durations += run.endedAt->secondsSince(*run.startedAt);
            ++metrics.durationSample;
        }
    }
    if (recoveries)
        metrics.interrupted = std::count_if(recoveries->begin(), recoveries->end(), [start](const RunRecord& run) {
            return run.queuedAt >= start && run.status == RunStatus::recoveryRequired;
        });
    if (active)
        metrics.inFlight = std::count_if(active->begin(), active->end(), [start](const RunRecord& run) {
            return run.queuedAt >= start && !isTerminal(run.status);
        });
    if (metrics.durationSample > 0)
        metrics.averageDuration = durations / static_cast<double>(metrics.durationSample);
    return metrics;
}

DashboardSources DashboardSources::over(services::TARQServices& services) {
    DashboardSources sources;
    sources.usageByDay = [&services](std::int64_t days) { return services.store().usageByDay(days); };
    sources.runs = [&services](std::int64_t limit, std::int64_t offset, std::optional<RunStatus> status) {
        return services.store().runs(limit, offset, status);
    };
    sources.workflows = [&services] { return services.workflows().list(); };
    sources.upcoming = [&services](std::int64_t limit) { return services.scheduling().upcoming(limit); };
    sources.permissions = [&services] { return services.permissionSnapshot(); };
    sources.activeRunIDs = [&services] { return services.runs().activeRunIDs(); };
    return sources;
}

namespace {

// What `read` gives, or an empty value when it throws: a failed step leaves
// only its own field empty.
template <class F> auto orEmpty(F read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        return {};
    }
}

std::vector<RunRecord> runsOrNone(const DashboardSources& sources, std::int64_t limit,
                                  std::int64_t offset, std::optional<RunStatus> status) {
    return orEmpty([&] { return sources.runs(limit, offset, status); });
}

} // namespace

namespace DashboardLoad {

namespace {

// The runs in `status` (any when absent) queued at or after `start`, newest
// first, in pages until one is short or reaches before `start`, or `cap` are
// held. Second: whether the cap was reached.
std::pair<std::vector<RunRecord>, bool> runsSince(const DashboardSources& sources, Date start,
                                                  std::optional<RunStatus> status, std::size_t cap) {
    std::vector<RunRecord> list;
    std::unordered_set<std::string> held;
    std::int64_t offset = 0;
    while (true) {
        auto page = runsOrNone(sources, kPageSize, offset, status);
        const bool full = static_cast<std::int64_t>(page.size()) == kPageSize;
        const bool reachesStart = !page.empty() && page.back().queuedAt < start;
        for (auto& run : page)
            if (run.queuedAt >= start && held.insert(run.id).second)
                list.push_back(std::move(run));
        offset += static_cast<std::int64_t>(page.size());
        const bool more = full && !reachesStart && list.size() < cap;
        if (!more)
            break;
    }
    const bool capped = list.size() >= cap;
    return {std::move(list), capped};
}

} // namespace

std::pair<std::vector<RunRecord>, bool> periodRuns(const DashboardSources& sources, Date start) {
    return runsSince(sources, start, std::nullopt, kRunCap);
}

std::vector<RunRecord> recoveries(const DashboardSources& sources, Date start) {
    return runsSince(sources, start, RunStatus::recoveryRequired, std::numeric_limits<std::size_t>::max()).first;
}

std::vector<RunRecord> attention(const DashboardSources& sources, Date now) {
    const Date cutoff = now.addingSeconds(-kBlockedWindowSeconds);
    auto recover = runsOrNone(sources, kPerStatus, 0, RunStatus::recoveryRequired);
    auto blocked = runsOrNone(sources, kPerStatus, 0, RunStatus::blockedPermission);
    std::erase_if(blocked, [cutoff](const RunRecord& run) { return run.endedAt.value_or(run.queuedAt) < cutoff; });
    auto list = runsOrNone(sources, kPerStatus, 0, RunStatus::waitingApproval);
    list.insert(list.end(), std::make_move_iterator(recover.begin()), std::make_move_iterator(recover.end()));
    list.insert(list.end(), std::make_move_iterator(blocked.begin()), std::make_move_iterator(blocked.end()));
    std::stable_sort(list.begin(), list.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.queuedAt > b.queuedAt; });
    return list;
}

std::vector<DailyUsage> recoveryApart(std::vector<DailyUsage> days,
                                      const std::vector<RunRecord>& runs) {
    for (const RunRecord& run : runs) {
        if (run.status != RunStatus::recoveryRequired)
            continue;
        // The last day that began at or before the run was queued (days run oldest first).
        const auto after = std::upper_bound(
            days.begin(), days.end(), run.queuedAt,
            [](const Date& queued, const DailyUsage& day) { return queued < day.date; });
        if (after != days.begin() && std::prev(after)->failed > 0)
            --std::prev(after)->failed;
    }
    return days;
}

DashboardData read(const DashboardSources& sources, std::optional<PermissionMap> permissions) {
    DashboardData data;
    data.days = orEmpty([&] { return sources.usageByDay(kDays); });
    data.recent = runsOrNone(sources, kRecent, 0, std::nullopt);
    if (!data.days.empty()) {
        auto [runs, capped] = periodRuns(sources, data.days.front().date);
        data.periodRuns = std::move(runs);
        data.periodRunsCapped = capped;
        data.recoveries = recoveries(sources, data.days.front().date);
        data.days = recoveryApart(std::move(data.days), data.recoveries);
    }
    data.attention = attention(sources, Date::now());
    data.workflows = orEmpty(sources.workflows);
    std::stable_sort(data.workflows.begin(), data.workflows.end(),
                     [](const WorkflowRow& a, const WorkflowRow& b) { return a.updatedAt > b.updatedAt; });
    if (data.workflows.size() > kWorkflows)
        data.workflows.resize(kWorkflows);
    data.upcoming = orEmpty([&] { return sources.upcoming(kUpcoming); });
    data.permissions = permissions ? std::move(*permissions) : orEmpty(sources.permissions);
    for (auto& id : orEmpty(sources.activeRunIDs))
        data.activeHere.insert(std::move(id));
    return data;
}

} // namespace DashboardLoad

DashboardModel::DashboardModel(DashboardSources sources, QObject* parent)
    : QObject(parent), m_sources(std::move(sources)) {}

void DashboardModel::load() {
    if (m_loading) {
        m_dirty = true;
        return;
    }
    start();
}

void DashboardModel::start() {
    m_loading = true;
    m_dirty = false;
    ++m_loadsStarted;
    std::optional<PermissionMap> cached;
    const Date now = Date::now();
    const bool fresh = m_permissionsTakenAt && now.secondsSince(*m_permissionsTakenAt) < kPermissionsMaxAge &&
                       now >= *m_permissionsTakenAt;
    if (fresh)
        cached = m_data.permissions;
    ui::runInBackground<DashboardData>(
        this, [sources = m_sources, cached] { return DashboardLoad::read(sources, cached); },
        [this, fresh, now](std::expected<DashboardData, std::string> result) {
            m_loading = false;
            if (result) {
                m_data = std::move(*result);
                if (m_data.periodRunsCapped)
                    m_periodRunsCapped = *m_data.periodRunsCapped;
                if (!fresh)
                    m_permissionsTakenAt = now;
                m_loaded = true;
                Q_EMIT changed();
            }
            if (m_dirty)
                start();
        });
}

void DashboardModel::testProvider(services::ProviderHub& hub, const ModelRef& model) {
    if (m_testing)
        return;
    m_testing = true;
    m_providerTest.reset();
    Q_EMIT providerTestChanged();
    ui::runInBackground<services::ProviderTestResult>(
        this, [&hub, model] { return hub.test(model); },
        [this, model](std::expected<services::ProviderTestResult, std::string> result) {
            // The hub reports failures as results; a throw still becomes one.
            m_providerTest = result ? std::move(*result)
                                    : services::ProviderTestResult{model, false, 0, result.error()};
            m_testing = false;
            Q_EMIT providerTestChanged();
        });
}

} // namespace tarq::features::dashboard
