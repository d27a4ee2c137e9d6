#include "features/runs/detail/RunDetailModel.h"

#include "features/runs/ToolUsageRow.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"

#include "persistence/TARQStore.h"
#include "ui/Background.h"

namespace tarq::features::runs {

RunDetailServices RunDetailServices::over(services::TARQServices& services,
                                          std::string defaultWorkspace) {
    return RunDetailServices{
        services.store(),
        [&services](const std::string& runID) { return services.runs().isActive(runID); },
        [&services, defaultWorkspace = std::move(defaultWorkspace)](const RunRecord& run) {
            return RetryPlan::recover(run, services, defaultWorkspace);
        }};
}

// What one load read, handed from the worker to the main thread.
struct RunDetailModel::Result {
    enum class Record { found, missing, unreadable } record = Record::missing;
    std::optional<RunRecord> run;
    std::optional<RunReceipt> receipt;
    bool activeHere = false;
    bool retryMade = false; // false: the record did not change, keep the plan
    std::optional<RetryPlan> retry;
    bool callsFromReceipt = false;
    std::vector<ToolCallRecord> newEventCalls; // after the last sequence read before
    std::int64_t lastSeq = 0;
    std::int64_t eventsRead = 0;
};

RunDetailModel::RunDetailModel(std::string runID, RunDetailServices services, QObject* parent)
    : QObject(parent), m_runID(std::move(runID)), m_services(std::move(services)) {}

RunDetailModel::~RunDetailModel() = default;

void RunDetailModel::load() {
    if (m_loading) {
        m_dirty = true;
        return;
    }
    m_loading = true;
    std::function<Result()> work = [services = m_services, id = m_runID, previous = m_run,
                                    lastSeq = m_lastSeq, eventsRead = m_eventsRead]() {
        Result result;
        result.lastSeq = lastSeq;
        result.eventsRead = eventsRead;
        try {
            result.run = services.readRun ? services.readRun(id) : services.store.run(id);
        } catch (...) {
            result.record = Result::Record::unreadable;
            return result;
        }
        if (!result.run) {
            result.record = Result::Record::missing;
            return result;
        }
        result.record = Result::Record::found;
        try {
            result.receipt = services.store.receipt(id);
        } catch (...) {
        }
        result.activeHere = services.isActive ? services.isActive(id) : false;
        if (result.run != previous && services.retryPlan) {
            result.retryMade = true;
            result.retry = services.retryPlan(*result.run);
        }
        if (result.receipt && !result.receipt->toolCalls.empty()) {
            result.callsFromReceipt = true;
            return result;
        }
        const std::int64_t room = kEventLimit - eventsRead;
        if (room <= 0)
            return result;
        try {
            const auto events = services.store.events(id, lastSeq, room);
            if (!events.empty())
                result.lastSeq = events.back().seq;
            result.eventsRead += static_cast<std::int64_t>(events.size());
            result.newEventCalls = ToolUsageRow::callsFrom(events);
        } catch (...) {
            // Nothing more this time; the next load reads from the same place.
        }
        return result;
    };
    ui::runInBackground<Result>(this, std::move(work), [this](std::expected<Result, std::string> result) {
        if (result)
            apply(std::move(*result));
        m_loading = false;
        Q_EMIT loaded();
        if (m_dirty) {
            m_dirty = false;
            load();
        }
    });
}

void RunDetailModel::apply(Result result) {
    const auto set = [this](auto& field, auto value, void (RunDetailModel::*signal)()) {
        if (field == value)
            return;
        field = std::move(value);
        Q_EMIT(this->*signal)();
    };
    if (result.record == Result::Record::unreadable) {
        set(m_unreadable, true, &RunDetailModel::unreadableChanged);
        return;
    }
    set(m_unreadable, false, &RunDetailModel::unreadableChanged);
    if (result.record == Result::Record::missing) {
        set(m_missing, true, &RunDetailModel::missingChanged);
        set(m_run, std::optional<RunRecord>(), &RunDetailModel::runChanged);
        return;
    }
    set(m_run, std::move(result.run), &RunDetailModel::runChanged);
    set(m_missing, false, &RunDetailModel::missingChanged);
    set(m_receipt, std::move(result.receipt), &RunDetailModel::receiptChanged);
    set(m_activeHere, result.activeHere, &RunDetailModel::activeHereChanged);
    if (result.retryMade) {
        m_retry = std::move(result.retry);
        Q_EMIT retryChanged();
    }
    m_lastSeq = result.lastSeq;
    m_eventsRead = result.eventsRead;
    m_eventCalls.insert(m_eventCalls.end(), result.newEventCalls.begin(), result.newEventCalls.end());
    if (result.callsFromReceipt) {
        m_callsFromReceipt = true;
        set(m_toolCalls, m_receipt->toolCalls, &RunDetailModel::toolCallsChanged);
    } else if (m_callsFromReceipt) {
        m_callsFromReceipt = false;
        set(m_toolCalls, m_eventCalls, &RunDetailModel::toolCallsChanged);
    } else if (!result.newEventCalls.empty()) {
        // The shown calls are the event calls: only the new ones are added, so
        // a live run's reload costs what it read, not everything read so far.
        m_toolCalls.insert(m_toolCalls.end(), std::make_move_iterator(result.newEventCalls.begin()),
                           std::make_move_iterator(result.newEventCalls.end()));
        Q_EMIT toolCallsChanged();
    }
}

void RunDetailModel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

} // namespace tarq::features::runs
