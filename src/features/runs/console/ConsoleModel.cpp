#include "features/runs/console/ConsoleModel.h"

#include "persistence/TARQStore.h"
#include "ui/Background.h"

#include <algorithm>

namespace tarq::features::runs {

namespace {

bool inProgress(RunStatus status) {
    switch (status) {
    case RunStatus::queued:
    case RunStatus::running:
    case RunStatus::paused:
    case RunStatus::recovering:
    case RunStatus::waitingApproval:
        return true;
    default:
        return false;
    }
}

struct Page {
    std::vector<RunEvent> events;
    bool more = false;
};

} // namespace

ConsoleServices ConsoleServices::over(persistence::TARQStore& store, services::LiveHub& live) {
    ConsoleServices services;
    services.run = [&store](const std::string& runID) { return store.run(runID); };
    services.events = [&store](const std::string& runID, std::int64_t afterSeq,
                               std::int64_t limit) { return store.events(runID, afterSeq, limit); };
    services.live = &live;
    return services;
}

ConsoleModel::ConsoleModel(int capacity, QObject* parent) : QObject(parent), m_buffer(capacity) {
    m_visible = m_buffer.lines();
    m_ticker.setInterval(kTickMs);
    connect(&m_ticker, &QTimer::timeout, this, [this] { tick(Date::now()); });
}

ConsoleModel::~ConsoleModel() {
    stop();
}

void ConsoleModel::setTicking(bool on) {
    m_ticking = on;
    if (!on)
        m_ticker.stop();
    else if (m_services)
        m_ticker.start();
}

void ConsoleModel::start(std::string runID, ConsoleServices services) {
    stop();
    m_runID = std::move(runID);
    m_services = std::move(services);
    m_buffer.clear();
    m_assembler = ConsoleAssembler();
    m_lastSeq = 0;
    m_pending.clear();
    m_appendOnly = true;
    m_reading = false;
    m_readAgain = false;
    recompute(std::nullopt);
    const auto generation = m_generation;
    const auto lookUp = m_services->run;
    const std::string id = m_runID;
    ui::runInBackground<std::optional<RunRecord>>(
        this, [lookUp, id] { return lookUp ? lookUp(id) : std::nullopt; },
        [this, generation](std::expected<std::optional<RunRecord>, std::string> run) {
            if (generation != m_generation)
                return;
            // A failed lookup shows the stored events only.
            if (run && *run)
                m_assembler.setOfWorkflow((*run)->workflowID.has_value());
            if (run && *run && inProgress((*run)->status) && m_services->live) {
                // Subscribed before the first read, so nothing falls between.
                auto subscription = std::make_shared<services::Subscription<services::LiveUpdate>>(
                    m_services->live->subscribe(m_runID));
                auto queue = std::make_shared<LiveQueue>();
                m_liveQueue = queue;
                m_follower = std::jthread([subscription, queue](std::stop_token stop) {
                    try {
                        while (auto update = subscription->next(stop)) {
                            std::lock_guard lock(queue->mutex);
                            queue->updates.push_back({std::move(*update), Date::now()});
                        }
                    } catch (...) {
                        return; // stopped
                    }
                    std::lock_guard lock(queue->mutex);
                    queue->ended = true;
                });
                setLive(true);
            }
            connect(this, &ConsoleModel::refreshed, this, &ConsoleModel::started,
                    Qt::SingleShotConnection);
            refreshPersisted();
            if (m_ticking)
                m_ticker.start();
        });
}

void ConsoleModel::stop() {
    ++m_generation;
    m_ticker.stop();
    if (m_follower.joinable()) {
        m_follower.request_stop();
        m_follower.join();
    }
    m_liveQueue.reset();
    m_reading = false;
    m_readAgain = false;
    setLive(false);
}

void ConsoleModel::setLive(bool live) {
    if (m_isLive == live)
        return;
    m_isLive = live;
    Q_EMIT liveChanged();
}

void ConsoleModel::refreshPersisted() {
    if (!m_services || !m_services->events)
        return;
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading = true;
    const auto generation = m_generation;
    const auto read = m_services->events;
    const std::string id = m_runID;
    const std::int64_t after = m_lastSeq;
    ui::runInBackground<Page>(
        this,
        [read, id, after] {
            Page page;
            page.events = read(id, after, kPageSize);
            page.more = static_cast<std::int64_t>(page.events.size()) >= kPageSize;
            return page;
        },
        [this, generation](std::expected<Page, std::string> page) {
            if (generation != m_generation)
                return;
            // A failed read ends this round; the events come with a later one.
            applyPage(page ? std::move(page->events) : std::vector<RunEvent>{}, page && page->more);
        });
}

void ConsoleModel::applyPage(std::vector<RunEvent> events, bool more) {
    for (const auto& event : events) {
        // Only forward: a page that overlaps what was read adds nothing twice.
        if (event.seq <= m_lastSeq)
            continue;
        m_lastSeq = event.seq;
        auto entries = m_assembler.lines(event);
        std::move(entries.begin(), entries.end(), std::back_inserter(m_pending));
    }
    m_reading = false;
    if (more) {
        refreshPersisted();
        return;
    }
    flush();
    Q_EMIT refreshed();
    if (std::exchange(m_readAgain, false))
        refreshPersisted();
}

void ConsoleModel::receive(const services::LiveUpdate& update, Date time) {
    m_lastLiveAt = time;
    auto entries = m_assembler.lines(update, time);
    std::move(entries.begin(), entries.end(), std::back_inserter(m_pending));
}

void ConsoleModel::ingest(std::vector<ConsoleEntry> entries) {
    std::move(entries.begin(), entries.end(), std::back_inserter(m_pending));
}

void ConsoleModel::drainLive() {
    if (!m_liveQueue)
        return;
    std::vector<Arrival> arrivals;
    bool ended = false;
    {
        std::lock_guard lock(m_liveQueue->mutex);
        arrivals.swap(m_liveQueue->updates);
        ended = m_liveQueue->ended;
    }
    for (const auto& arrival : arrivals)
        receive(arrival.update, arrival.time);
    if (ended)
        liveEnded(arrivals.empty() ? Date::now() : arrivals.back().time);
}

void ConsoleModel::liveEnded(Date now) {
    if (m_follower.joinable())
        m_follower.join();
    m_liveQueue.reset();
    ingest(m_assembler.flushPartials(nullptr, now));
    setLive(false);
    flush();
}

void ConsoleModel::tick(Date now) {
    drainLive();
    if (m_assembler.hasPartials() && now.secondsSince(m_lastLiveAt) > kIdleFlushSeconds)
        ingest(m_assembler.flushPartials(nullptr, now));
    flush();
}

void ConsoleModel::flush() {
    if (m_pending.empty())
        return;
    // Sorted first, so that ids rise along the buffer and "in order" holds for
    // the whole batch, not only against the previous last line.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const ConsoleEntry& a, const ConsoleEntry& b) { return a.time < b.time; });
    const auto& lines = m_buffer.lines();
    const bool empty = lines.empty();
    const std::optional<std::int64_t> lastID =
        empty ? std::optional<std::int64_t>(-1) : lines.back().id;
    const bool inOrder = empty || !(m_pending.front().time < lines.back().time);
    m_buffer.append(m_pending);
    m_pending.clear();
    if (!inOrder) {
        m_appendOnly = false;
        recompute(std::nullopt);
    } else if (m_appendOnly && !m_query.empty()) {
        recompute(lastID);
    } else {
        recompute(std::nullopt);
    }
}

void ConsoleModel::recompute(std::optional<std::int64_t> newerThan) {
    m_visible = m_buffer.visible(m_levels, m_filtered);
    const auto remembered = currentMatchID();
    if (!newerThan) {
        m_matches = m_buffer.search(m_query, m_levels);
    } else {
        const auto& lines = m_buffer.lines();
        const std::int64_t firstID = lines.empty() ? 0 : lines.front().id;
        const auto kept = std::lower_bound(m_matches.begin(), m_matches.end(), firstID);
        m_matches.erase(m_matches.begin(), kept);
        if (const auto matcher = ConsoleMatcher::make(m_query)) {
            std::vector<std::int64_t> added;
            for (auto it = lines.rbegin(); it != lines.rend() && it->id > *newerThan; ++it) {
                if (m_levels.contains(it->level) && matcher->matches(it->text))
                    added.push_back(it->id);
            }
            m_matches.insert(m_matches.end(), added.rbegin(), added.rend());
        }
    }
    m_matchSet = std::set<std::int64_t>(m_matches.begin(), m_matches.end());
    if (remembered && m_matchSet.contains(*remembered)) {
        m_currentMatch = static_cast<std::size_t>(
            std::find(m_matches.begin(), m_matches.end(), *remembered) - m_matches.begin());
    } else if (m_matches.empty()) {
        m_currentMatch.reset();
    } else if (m_currentMatch) {
        m_currentMatch = std::min(*m_currentMatch, m_matches.size() - 1);
    }
    ++m_version;
    Q_EMIT versionChanged();
}

std::optional<std::int64_t> ConsoleModel::currentMatchID() const {
    if (m_currentMatch && *m_currentMatch < m_matches.size())
        return m_matches[*m_currentMatch];
    return std::nullopt;
}

void ConsoleModel::nextMatch() {
    if (m_matches.empty())
        return;
    const auto count = static_cast<std::int64_t>(m_matches.size());
    const std::int64_t current = m_currentMatch ? static_cast<std::int64_t>(*m_currentMatch) : -1;
    m_currentMatch = static_cast<std::size_t>((current + 1) % count);
    setFollow(false);
    Q_EMIT versionChanged();
}

void ConsoleModel::previousMatch() {
    if (m_matches.empty())
        return;
    const auto count = static_cast<std::int64_t>(m_matches.size());
    const std::int64_t current =
        m_currentMatch ? static_cast<std::int64_t>(*m_currentMatch) : count;
    m_currentMatch = static_cast<std::size_t>((current + count - 1) % count);
    setFollow(false);
    Q_EMIT versionChanged();
}

void ConsoleModel::clear() {
    m_pending.clear();
    m_buffer.clear();
    m_appendOnly = true;
    recompute(std::nullopt);
}

std::string ConsoleModel::text(const std::set<std::int64_t>& selection) const {
    std::string out;
    bool first = true;
    for (const auto& line : m_visible) {
        if (!selection.empty() && !selection.contains(line.id))
            continue;
        if (!first)
            out += '\n';
        first = false;
        out += ConsoleBuffer::render(line);
    }
    return out;
}

void ConsoleModel::setFollow(bool follow) {
    if (m_follow == follow)
        return;
    m_follow = follow;
    Q_EMIT followChanged();
}

void ConsoleModel::setLevels(LevelSet levels) {
    if (m_levels == levels)
        return;
    m_levels = levels;
    recompute(std::nullopt);
}

void ConsoleModel::setQuery(std::string query) {
    if (m_query == query)
        return;
    m_query = std::move(query);
    m_currentMatch.reset();
    recompute(std::nullopt);
    if (!m_matches.empty())
        m_currentMatch = m_matches.size() - 1;
    Q_EMIT versionChanged();
}

} // namespace tarq::features::runs
