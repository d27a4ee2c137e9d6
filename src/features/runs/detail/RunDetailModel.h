#pragma once

#ifndef Q_MOC_RUN
#include "features/runs/RetryPlan.h"
#include "core/AgentOutcome.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#endif

#include <QObject>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::runs {

// What the run detail reads: the store, whether this process runs the run,
// and the retry plan of a record. Called on workers; may block.
struct RunDetailServices {
    persistence::TARQStore& store;
    std::function<bool(const std::string& runID)> isActive;
    std::function<std::optional<RetryPlan>(const RunRecord& run)> retryPlan;
    // The record's reader; none: the store's.
    std::function<std::optional<RunRecord>(const std::string& runID)> readRun = nullptr;

    static RunDetailServices over(services::TARQServices& services, std::string defaultWorkspace);
};

// The state behind one run's detail pane: its record, receipt, whether this
// process executes it, the retry plan and the tool calls (from the receipt, or
// rebuilt from the first 5,000 events, read incrementally after the last
// sequence number). Loads run on a worker, one at a time: a load asked for
// while one runs is done once more at its end. A record that cannot be read
// (a busy or undecodable store) is not a deletion: `unreadable` is set and the
// rest kept; only a missing record sets `missing`. The retry plan is made
// again only when the record changed.
//
// Main thread only. Each field's signal fires only when the value changed,
// except retryChanged, which fires on every load that wrote it.
class RunDetailModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kEventLimit = 5'000;

    RunDetailModel(std::string runID, RunDetailServices services, QObject* parent = nullptr);
    ~RunDetailModel() override;

    const std::string& runID() const noexcept { return m_runID; }
    const std::optional<RunRecord>& run() const noexcept { return m_run; }
    bool isMissing() const noexcept { return m_missing; }
    bool isUnreadable() const noexcept { return m_unreadable; }
    const std::optional<RunReceipt>& receipt() const noexcept { return m_receipt; }
    const std::optional<RetryPlan>& retry() const noexcept { return m_retry; }
    bool isActiveHere() const noexcept { return m_activeHere; }
    const std::vector<ToolCallRecord>& toolCalls() const noexcept { return m_toolCalls; }
    bool isBusy() const noexcept { return m_busy; }
    bool isLoading() const noexcept { return m_loading; }
    // How many events the tool calls were rebuilt from, and the last sequence read.
    std::int64_t eventsRead() const noexcept { return m_eventsRead; }

    void load();
    void setBusy(bool busy);

Q_SIGNALS:
    void runChanged();
    void missingChanged();
    void unreadableChanged();
    void receiptChanged();
    void retryChanged();
    void activeHereChanged();
    void toolCallsChanged();
    void busyChanged();
    // A load ended and its result was applied.
    void loaded();

private:
    struct Result;
    void apply(Result result);

    const std::string m_runID;
    RunDetailServices m_services;
    bool m_loading = false;
    bool m_dirty = false; // a load was asked for while one ran

    std::optional<RunRecord> m_run;
    bool m_missing = false;
    bool m_unreadable = false;
    std::optional<RunReceipt> m_receipt;
    std::optional<RetryPlan> m_retry;
    bool m_activeHere = false;
    std::vector<ToolCallRecord> m_toolCalls;
    bool m_busy = false;
    // The calls rebuilt from events so far, with the last sequence read.
    std::vector<ToolCallRecord> m_eventCalls;
    std::int64_t m_lastSeq = 0;
    std::int64_t m_eventsRead = 0;
    // Whether m_toolCalls is the receipt's list; otherwise it equals m_eventCalls.
    bool m_callsFromReceipt = false;
};

} // namespace tarq::features::runs
