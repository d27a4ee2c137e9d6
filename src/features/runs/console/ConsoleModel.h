#pragma once

// moc cannot parse what these bring in (<span>, <concepts>); it needs only the
// outline of the class below.
#ifndef Q_MOC_RUN
#include "features/runs/console/ConsoleAssembler.h"
#include "features/runs/console/ConsoleBuffer.h"
#endif

#include "core/RunRecord.h"
#include "services/LiveHub.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::features::runs {

// What the console reads: a run's record, its stored events by page, and its
// live updates. Both readers run on worker threads and may throw.
struct ConsoleServices {
    std::function<std::optional<RunRecord>(const std::string& runID)> run;
    std::function<std::vector<RunEvent>(const std::string& runID, std::int64_t afterSeq,
                                        std::int64_t limit)>
        events;
    services::LiveHub* live = nullptr;

    static ConsoleServices over(persistence::TARQStore& store, services::LiveHub& live);
};

// The state behind one run's console: the buffer, what of it is shown, the
// search matches and the live state. Entries from the store, the live stream
// and the idle flush meet in a pending batch that flush() applies at most once
// per tick. Main thread only.
class ConsoleModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t kPageSize = 1000;
    static constexpr int kTickMs = 100;
    static constexpr double kIdleFlushSeconds = 0.4;

    explicit ConsoleModel(int capacity = ConsoleBuffer::kDefaultCapacity,
                          QObject* parent = nullptr);
    ~ConsoleModel() override;

    // (Re)starts on a run: empties the view, looks the run up, follows its live
    // updates while it is in progress, then reads its stored events.
    // `started` is emitted once that first read is applied.
    void start(std::string runID, ConsoleServices services);
    void stop();
    // Reads the stored events after the last one read. One read at a time: a
    // call during a read makes that read go round once more.
    void refreshPersisted();

    void receive(const services::LiveUpdate& update, Date time);
    void ingest(std::vector<ConsoleEntry> entries);
    void flush();
    // The ticker's turn: takes what the live follower queued, commits partial
    // lines idle for longer than the idle time, then flushes. Exposed so
    // tests drive time; the timer calls it with the current time.
    void tick(Date now);
    // Off, the ticker waits for tick() calls (tests).
    void setTicking(bool on);

    void nextMatch();
    void previousMatch();
    void clear();
    // The rendered lines, selected and shown ones or all shown ones, joined by
    // line feeds.
    std::string text(const std::set<std::int64_t>& selection) const;

    const ConsoleBuffer& buffer() const { return m_buffer; }
    std::span<const ConsoleLine> visible() const { return m_visible; }
    const std::vector<std::int64_t>& matches() const { return m_matches; }
    const std::set<std::int64_t>& matchSet() const { return m_matchSet; }
    std::optional<std::size_t> currentMatch() const { return m_currentMatch; }
    std::optional<std::int64_t> currentMatchID() const;
    std::int64_t version() const { return m_version; }
    bool follow() const { return m_follow; }
    LevelSet levels() const { return m_levels; }
    const std::string& query() const { return m_query; }
    bool isLive() const { return m_isLive; }
    std::int64_t dropped() const { return m_buffer.dropped(); }
    const std::string& runID() const { return m_runID; }

    void setFollow(bool follow);
    void setLevels(LevelSet levels);
    void setQuery(std::string query);

Q_SIGNALS:
    void versionChanged(); // visible lines, matches or the current match
    void followChanged();
    void liveChanged();
    void started();
    void refreshed(); // a stored-event read was applied

private:
    struct Arrival {
        services::LiveUpdate update;
        Date time;
    };
    struct LiveQueue {
        std::mutex mutex;
        std::vector<Arrival> updates;
        bool ended = false;
    };

    void recompute(std::optional<std::int64_t> newerThan);
    void drainLive();
    void liveEnded(Date now);
    void setLive(bool live);
    void applyPage(std::vector<RunEvent> events, bool more);

    ConsoleBuffer m_buffer;
    ConsoleAssembler m_assembler;
    std::vector<ConsoleEntry> m_pending;
    std::vector<ConsoleLine> m_filtered;
    std::span<const ConsoleLine> m_visible;
    std::vector<std::int64_t> m_matches;
    std::set<std::int64_t> m_matchSet;
    std::optional<std::size_t> m_currentMatch;
    std::int64_t m_version = 0;
    bool m_follow = true;
    LevelSet m_levels = LevelSet::all();
    std::string m_query;
    bool m_isLive = false;
    bool m_appendOnly = true;
    std::int64_t m_lastSeq = 0;
    Date m_lastLiveAt = Date::fromUnixSeconds(0);

    std::string m_runID;
    std::optional<ConsoleServices> m_services;
    std::uint64_t m_generation = 0; // raised by start and stop: older replies are dropped
    bool m_reading = false;
    bool m_readAgain = false;
    bool m_ticking = true;
    QTimer m_ticker;
    std::shared_ptr<LiveQueue> m_liveQueue;
    std::jthread m_follower;
};

} // namespace tarq::features::runs
